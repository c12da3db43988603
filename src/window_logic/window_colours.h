#pragma once

#include <cstdint>

#include "window_logic/main_view.h"

// The window's colours, one list for both views, so that the Qt and the
// Win32 window look the same. Each view turns them into its own type.
struct TRgb {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

namespace window_colours {

// The strip above the plans with its run and refresh pictures, and its title.
inline constexpr TRgb TitleStrip{0x80, 0x40, 0x00};
inline constexpr TRgb TitleBackground{0x33, 0x33, 0x00};
inline constexpr TRgb TitleText{0x00, 0xFF, 0x00};
inline constexpr TRgb Picture{0xF2, 0xF2, 0xE6};
inline constexpr TRgb DisabledPicture{0xA0, 0x80, 0x60};
inline constexpr TRgb AdminPanel{0xDB, 0xFF, 0xFF};

// The plan grid.
inline constexpr TRgb AlternateRow{0xE3, 0xFF, 0xFF};
inline constexpr TRgb FailedResult{0xE0, 0x00, 0x00};
inline constexpr TRgb StaleResult{0xB0, 0x60, 0x00};
inline constexpr TRgb DisabledResult{0x80, 0x80, 0x80};
// A coloured result on the selected row: white on the result's colour.
inline constexpr TRgb ResultOnSelection{0xFF, 0xFF, 0xFF};

// The log view: text on black, line numbers in a dark gutter.
inline constexpr TRgb LogBackground{0x00, 0x00, 0x00};
inline constexpr TRgb LogGutter{0x20, 0x20, 0x20};
inline constexpr TRgb LogLineNumbers{0x80, 0x80, 0x80};

// The badges of the notification-area icon.
inline constexpr TRgb StaleBadge{0xF0, 0x90, 0x00};
inline constexpr TRgb FailedBadge{0xE0, 0x00, 0x00};

// The result column's colour for a plan's health; hsOk keeps the grid's text colour.
constexpr TRgb ResultColour(THealthState state) {
  switch (state) {
    case hsFailed:
      return FailedResult;
    case hsStale:
      return StaleResult;
    case hsDisabled:
      return DisabledResult;
    case hsOk:
      break;
  }
  return {0x00, 0x00, 0x00};
}

constexpr TRgb LogText(TLogLineColour colour) {
  switch (colour) {
    case TLogLineColour::Warning:
      return {0xFF, 0xFF, 0x00};
    case TLogLineColour::Error:
      return {0xFF, 0x00, 0x00};
    case TLogLineColour::Success:
      return {0x00, 0xFF, 0x00};
    case TLogLineColour::Normal:
      break;
  }
  return {0xCC, 0xCC, 0xCC};
}

}  // namespace window_colours
