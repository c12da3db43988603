#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "win32_view/win32_colour.h"
#include "window_logic/main_view.h"

// The backup log: light grey fixed-pitch text on black, each record in the
// colour of its level, with a gutter of record numbers. A record of several
// lines (git's error output) shows each line as a row of its own, in the
// record's colour, numbered on its first row only. A control of its own
// that paints only the rows in sight, so a log of many thousand lines costs
// nothing to scroll. Read-only: the lines are the log table's; the operator
// selects text with the mouse (Shift extends, a double click takes a whole
// record) or Ctrl+A and copies it with Ctrl+C.
class TWin32LogView {
 public:
  // Creates the control as a child of parent; throws std::runtime_error with
  // the reason when it cannot.
  TWin32LogView(HWND parent, UINT dpi);
  ~TWin32LogView();
  TWin32LogView(const TWin32LogView&) = delete;
  TWin32LogView& operator=(const TWin32LogView&) = delete;

  HWND Handle() const { return window_; }
  // Replaces the records and scrolls so that the last row is in sight. The
  // same records as shown keep the view as it is (where the operator
  // scrolled to, what they selected).
  void SetLines(const std::vector<TLogLine>& lines);
  void Clear();
  void SetDpi(UINT dpi);
  void SetPalette(const TWin32Palette& palette);

  // Records shown.
  size_t LineCount() const { return records_; }
  // Rows drawn: one per line of each record.
  int RowCount() const { return static_cast<int>(rows_.size()); }
  // The first row in sight (0-based).
  int TopLine() const { return top_; }
  int VisibleLineCount() const;
  int RowHeight() const { return lineHeight_; }
  // The selected text, its rows joined by CR LF; empty without a selection.
  std::wstring SelectedText() const;

 private:
  struct Row {
    std::wstring text;
    TLogLineColour colour;
    size_t record;  // index of the record the row belongs to
    bool first;     // the record's first row, which carries its number
    bool operator==(const Row& other) const = default;
  };
  // A place between two characters of a row.
  struct Place {
    int row = 0;
    int column = 0;
    auto operator<=>(const Place& other) const = default;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void measure();
  int gutterWidth() const;
  int textWidth() const;
  void updateScrollBars();
  void scrollTo(int top, int left);
  void paint(HDC dc, const RECT& area);
  // The place under a point of the client area (rows and columns clamped).
  Place placeAt(POINT at) const;
  // The x of a column of a row, from the row's start, in pixels.
  int columnX(HDC dc, const Row& row, int column) const;
  bool hasSelection() const { return anchor_ != caret_; }
  void select(Place anchor, Place caret);
  void copySelection() const;

  HWND window_ = nullptr;
  UINT dpi_;
  TWin32Palette palette_ = CurrentWin32Palette();
  HFONT font_ = nullptr;
  int lineHeight_ = 16;
  int charWidth_ = 8;
  int widest_ = 0;  // the longest row's width in pixels
  std::vector<Row> rows_;
  size_t records_ = 0;
  int top_ = 0;   // first row in sight
  int left_ = 0;  // pixels scrolled to the right
  int wheelRest_ = 0;
  Place anchor_;            // where the selection began
  Place caret_;             // where it ends; equal to anchor_ when nothing is selected
  bool selecting_ = false;  // the mouse is dragging a selection
};
