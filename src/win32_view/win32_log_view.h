#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "window_logic/main_view.h"

// The backup log: light grey fixed-pitch text on black, each line in the
// colour of its level, with a gutter of line numbers. A control of its own
// that paints only the lines in sight, so a log of many thousand lines
// costs nothing to scroll. Read-only: the lines are the log table's.
class TWin32LogView {
 public:
  // Creates the control as a child of parent; throws std::runtime_error with
  // the reason when it cannot.
  TWin32LogView(HWND parent, UINT dpi);
  ~TWin32LogView();
  TWin32LogView(const TWin32LogView&) = delete;
  TWin32LogView& operator=(const TWin32LogView&) = delete;

  HWND Handle() const { return window_; }
  // Replaces the lines and scrolls so that the last one is in sight.
  void SetLines(const std::vector<TLogLine>& lines);
  void Clear();
  void SetDpi(UINT dpi);

  size_t LineCount() const { return lines_.size(); }
  TLogLineColour LineColour(size_t line) const { return lines_.at(line).colour; }
  // The first line in sight (0-based).
  int TopLine() const { return top_; }
  int VisibleLineCount() const;

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void measure();
  int gutterWidth() const;
  int textWidth() const;
  void updateScrollBars();
  void scrollTo(int top, int left);
  void paint(HDC dc, const RECT& area);

  HWND window_ = nullptr;
  UINT dpi_;
  HFONT font_ = nullptr;
  int lineHeight_ = 16;
  int charWidth_ = 8;
  int widest_ = 0;  // the longest line's width in pixels
  struct Line {
    std::wstring text;
    TLogLineColour colour;
  };
  std::vector<Line> lines_;
  int top_ = 0;   // first line in sight
  int left_ = 0;  // pixels scrolled to the right
  int wheelRest_ = 0;
};
