#pragma once

#include <windows.h>
// windows.h first
#include <commctrl.h>

#include <string>
#include <vector>

#include "win32_view/win32_colour.h"
#include "window_logic/main_view.h"

// The plan grid: a report list view with the fixed number column, a bold
// two-line title row, whole-row selection, every second row tinted and a
// failed result in bold red. Columns 1 to 4 share the width the folder
// column leaves; the folder column keeps its width unless the others would
// be cut. The current row is always marked, in a lighter form while the
// grid has no focus, and kept in sight.
class TWin32PlanGrid {
 public:
  // Creates the control as a child of parent (which must hand its
  // WM_NOTIFY messages to HandleNotify); throws std::runtime_error with the
  // reason when it cannot.
  TWin32PlanGrid(HWND parent, UINT dpi);
  ~TWin32PlanGrid();
  TWin32PlanGrid(const TWin32PlanGrid&) = delete;
  TWin32PlanGrid& operator=(const TWin32PlanGrid&) = delete;

  HWND Handle() const { return list_; }
  void ShowPlans(const std::vector<TPlanRow>& rows);
  // planIndex of the selected row, or -1.
  int CurrentPlanIndex() const;
  void SetDpi(UINT dpi);
  // The colours to draw with (the system's under high contrast).
  void SetPalette(const TWin32Palette& palette);
  // Where the grid's menu opens when asked from the keyboard (Shift+F10,
  // the menu key): below the current row's start, in screen coordinates.
  // Scrolls the row into sight first.
  POINT KeyboardMenuPoint() const;
  // Fits the columns to the control's width.
  void FitColumns();

  // The list view's notifications; true with *result set when handled.
  bool HandleNotify(const NMHDR& header, LRESULT* result);

  // The cell text as shown.
  std::wstring CellText(int row, int column) const;
  int RowCount() const;
  // True when the cell's text does not fit its column: it ends in an
  // ellipsis, and the mouse resting on it shows the whole text as a hint.
  bool IsCellTextCut(int row, int column) const;

 private:
  static LRESULT CALLBACK listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR self);
  static LRESULT CALLBACK headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
  LRESULT customDrawRows(NMLVCUSTOMDRAW& draw);
  void drawTitle(const DRAWITEMSTRUCT& item);
  void makeFonts();
  void trackHint(POINT at);
  void hintText(NMTTDISPINFOW& info);
  int textWidth(const std::wstring& text, HFONT font) const;

  HWND list_ = nullptr;
  HWND header_ = nullptr;
  UINT dpi_;
  TWin32Palette palette_ = CurrentWin32Palette();
  HFONT font_ = nullptr;
  HFONT bold_ = nullptr;       // failed results
  HFONT titleFont_ = nullptr;  // the title row
  std::vector<TPlanRow> rows_;
  std::vector<std::wstring> titles_;
  HWND hints_ = nullptr;  // the tooltip of cut-off cells
  int hintRow_ = -1;
  int hintColumn_ = -1;
  std::wstring hint_;
};
