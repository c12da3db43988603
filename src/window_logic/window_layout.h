#pragma once

// The sizes both views give the window's parts, in pixels at 96 DPI, one
// list for both (as the colours and the texts), so that a size changes in
// one place. The Win32 view scales them to the monitor's DPI.
namespace window_layout {

// The administrator panel and its buttons, a pixel inside its frame.
inline constexpr int AdminPanelWidth = 170;
inline constexpr int AdminButtonWidth = 168;
inline constexpr int ViewBackupsHeight = 47;
inline constexpr int UploadHeight = 33;

// The strips above the plans and above the log, and the picture buttons in
// the first.
inline constexpr int StripHeight = 42;
inline constexpr int PictureButtonWidth = 46;
inline constexpr int PictureButtonHeight = 40;

// The plan grid.
inline constexpr int GridHeight = 220;

}  // namespace window_layout
