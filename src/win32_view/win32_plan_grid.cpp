/*
 * Shows the plans in a report list view with titles, row colours and cut-text hints of its own.
 * The list and its header are subclassed: the list's procedure draws the titles, refits the
 * columns on a size change and feeds the tooltip, while the header's makes room for two title
 * lines. Row colours come by another way: the parent has to pass its WM_NOTIFY messages to
 * HandleNotify and return the result. ShowPlans keeps a copy of the rows in rows_, and painting,
 * measuring and selection look plans up there by list index, so the list must stay in the order of
 * rows_. Changes of rows, fonts or size end in FitColumns, which shares out the width.
 */
#include "win32_view/win32_plan_grid.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <vssym32.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "win32_view/win32_colour.h"
#include "win32_view/win32_dpi.h"
#include "window_logic/window_texts.h"

namespace {

// The values are the list's column indexes and also index titles_ and the cells in ShowPlans, so
// the orders must agree. FitColumns loops from colUser to colResult, so those four must stay next
// to each other.
enum Column { colNumber, colUser, colTime, colLastExec, colResult, colPath, colCount };
constexpr int kNumberWidth = 48;
constexpr int kNarrowWidth = 93;  // user, planned time, last run, result
constexpr int kPathWidth = 400;
constexpr int kMinPathWidth = 160;
constexpr int kCellMargins = 14;  // what a report cell keeps free around its text
constexpr COLORREF kResultOnSelection = Win32Colour(window_colours::ResultOnSelection);
constexpr UINT_PTR kSubclassId = 1;

// The colour halfway between a and b.
COLORREF mix(COLORREF a, COLORREF b) {
  // Integer division rounds each channel down: 255 and 0 give 127.
  return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
             (GetBValue(a) + GetBValue(b)) / 2);
}

}  // namespace

TWin32PlanGrid::TWin32PlanGrid(HWND parent, UINT dpi) : dpi_(dpi) {
  for (const char* title : window_texts::GridTitles) titles_.push_back(platform::win32::toWide(title));
  // The window's text is the grid's name for screen readers.
  list_ = ::CreateWindowExW(
      0, WC_LISTVIEWW, platform::win32::toWide(window_texts::PlanGrid).c_str(),
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
      0, 0, 0, 0, parent, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (list_ == nullptr)
    throw std::runtime_error("cannot create the plan grid (error " + std::to_string(::GetLastError()) + ")");
  ListView_SetExtendedListViewStyle(
      list_, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
  header_ = ListView_GetHeader(list_);
  ::SetWindowSubclass(list_, listProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  if (header_ != nullptr)
    ::SetWindowSubclass(header_, headerProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  // Columns start without width or text; makeFonts sets the widths at the end, and drawTitle
  // paints the titles from titles_.
  for (int c = 0; c < colCount; ++c) {
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
    column.fmt = c == colNumber ? LVCFMT_CENTER : LVCFMT_LEFT;
    column.cx = 0;
    column.pszText = const_cast<wchar_t*>(L"");
    column.iSubItem = c;
    ListView_InsertColumn(list_, c, &column);
    // The titles are drawn by drawTitle (two lines, bold).
    HDITEMW title{};
    // The format is read first and the flag added to it, so the column's alignment is kept.
    title.mask = HDI_FORMAT;
    if (header_ != nullptr && Header_GetItem(header_, c, &title)) {
      title.fmt |= HDF_OWNERDRAW;
      Header_SetItem(header_, c, &title);
    }
  }
  // One tool over the whole grid; its text is asked for when it shows.
  hints_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, list_, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
  if (hints_ != nullptr) {
    TOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.uFlags = TTF_SUBCLASS | TTF_TRANSPARENT;
    tool.hwnd = list_;
    tool.uId = 1;
    // With this text value the tooltip asks the tool's window, here the list, through
    // TTN_GETDISPINFOW, which listProc answers. The tool's rectangle is still empty; trackHint
    // sets it to the client area.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(hints_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(hints_, TTM_SETMAXTIPWIDTH, 0, 800);
  }
  // Comes last because it sends the fonts to the list and header and sets widths on columns that
  // must already exist.
  makeFonts();
}

// The subclass procedures hold a plain pointer to this object, so they are taken off before the
// list is destroyed; messages sent during the destruction then no longer reach it. The header is
// the list's child and goes with it. The fonts are deleted after the windows that use them.
TWin32PlanGrid::~TWin32PlanGrid() {
  if (hints_ != nullptr) ::DestroyWindow(hints_);
  if (header_ != nullptr) ::RemoveWindowSubclass(header_, headerProc, kSubclassId);
  ::RemoveWindowSubclass(list_, listProc, kSubclassId);
  ::DestroyWindow(list_);
  for (HFONT font : {font_, bold_, titleFont_})
    if (font != nullptr) ::DeleteObject(font);
}

void TWin32PlanGrid::makeFonts() {
  for (HFONT font : {font_, bold_, titleFont_})
    if (font != nullptr) ::DeleteObject(font);
  font_ = win32_dpi::createMessageFont(16, dpi_);
  bold_ = win32_dpi::createMessageFont(16, dpi_, true);
  titleFont_ = win32_dpi::createMessageFont(16, dpi_, true);
  ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  if (header_ != nullptr) ::SendMessageW(header_, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
  ListView_SetColumnWidth(list_, colNumber, win32_dpi::scale(kNumberWidth, dpi_));
  ListView_SetColumnWidth(list_, colPath, win32_dpi::scale(kPathWidth, dpi_));
  // Needs the new fonts to measure with and the number column's new width, which it subtracts from
  // the space to share.
  FitColumns();
}

void TWin32PlanGrid::SetDpi(UINT dpi) {
  dpi_ = dpi;
  makeFonts();
}

void TWin32PlanGrid::SetPalette(const TWin32Palette& palette) {
  palette_ = palette;
  ::InvalidateRect(list_, nullptr, TRUE);
}

// Gives screen coordinates for a menu opened from the keyboard: under the focused row, just right
// of the number column. The row is scrolled into view first, as its rectangle could otherwise lie
// outside the list. Without a focused row the point is near the list's top left corner.
POINT TWin32PlanGrid::KeyboardMenuPoint() const {
  const int current = ListView_GetNextItem(list_, -1, LVNI_FOCUSED);
  RECT row{};
  POINT at{win32_dpi::scale(8, dpi_), win32_dpi::scale(8, dpi_)};
  if (current >= 0) {
    ListView_EnsureVisible(list_, current, FALSE);
    if (ListView_GetItemRect(list_, current, &row, LVIR_BOUNDS))
      at = {row.left + ListView_GetColumnWidth(list_, colNumber), row.bottom};
  }
  ::ClientToScreen(list_, &at);
  return at;
}

void TWin32PlanGrid::ShowPlans(const std::vector<TPlanRow>& rows) {
  // Read before the items are deleted, which loses the selection. It is kept by row index, not by
  // plan: with row 4 selected, five new rows keep row 4, while four new rows fall back to row 0.
  const int selected = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
  rows_ = rows;
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ListView_DeleteAllItems(list_);
  for (size_t r = 0; r < rows_.size(); ++r) {
    const TPlanRow& row = rows_[r];
    const std::string* cells[colCount] = {&row.number,  &row.user,   &row.plannedTime,
                                          &row.lastRun, &row.result, &row.folder};
    for (int c = 0; c < colCount; ++c) {
      std::wstring text = platform::win32::toWide(*cells[c]);
      LVITEMW item{};
      item.iItem = static_cast<int>(r);
      item.iSubItem = c;
      item.mask = LVIF_TEXT;
      item.pszText = text.data();
      // Column 0 creates the item and the others fill in its subitems, so it has to come first in
      // the loop.
      if (c == 0) {
        item.mask |= LVIF_PARAM;
        item.lParam = static_cast<LPARAM>(r);
        ListView_InsertItem(list_, &item);
      } else {
        ListView_SetItem(list_, &item);
      }
    }
  }
  // The current row stays where it was while it exists, else the first.
  const int current = selected >= 0 && selected < static_cast<int>(rows_.size()) ? selected : 0;
  // The row that stands for no plan is a hint, never the current row.
  if (!rows_.empty() && rows_[0].planIndex >= 0) {
    ListView_SetItemState(list_, current, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list_, current, FALSE);
  }
  // Runs while redrawing is still off, so the new rows and their widths appear together.
  FitColumns();
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
}

// Translates the selected row into the plan index stored with it, which need not equal the row
// number. Without a selection the answer is -1, and a negative index marks a row that stands for
// no plan.
int TWin32PlanGrid::CurrentPlanIndex() const {
  const int selected = ListView_GetNextItem(list_, -1, LVNI_SELECTED);
  if (selected < 0 || selected >= static_cast<int>(rows_.size())) return -1;
  return rows_[static_cast<size_t>(selected)].planIndex;
}

int TWin32PlanGrid::RowCount() const {
  return ListView_GetItemCount(list_);
}

// Returns at most 1023 characters, what the buffer holds besides the terminating null.
std::wstring TWin32PlanGrid::CellText(int row, int column) const {
  wchar_t buffer[1024] = {};
  ListView_GetItemText(list_, row, column, buffer, 1024);
  return buffer;
}

// Width of the widest line, since GetTextExtentPoint32W does not break lines itself and titles may
// have two. For "Last\nrun" it measures characters 0 to 3, then 5 to 7, and stops when start
// reaches 9. Empty text takes one pass and gives 0.
int TWin32PlanGrid::textWidth(const std::wstring& text, HFONT font) const {
  const HDC dc = ::GetDC(list_);
  const HGDIOBJ old = ::SelectObject(dc, font);
  int widest = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str() + start, static_cast<int>(end - start), &size);
    widest = std::max<int>(widest, size.cx);
    start = end + 1;
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(list_, dc);
  return widest;
}

// The four middle columns get what their text needs, the path gets the rest within its limits, and
// what is left over is split among the four. With a client width of 1000, a number column of 48
// and needs of 93 each (372), 952 is left; the path is held to 400 and each middle column gains
// 180 / 4 = 45. At a width of 500 the path would get 80 but is raised to 160, extra is 0, and the
// columns total 580, wider than the list.
void TWin32PlanGrid::FitColumns() {
  RECT client{};
  ::GetClientRect(list_, &client);
  const int margins = win32_dpi::scale(kCellMargins, dpi_);
  int need[colCount] = {};
  int needed = 0;
  for (int c = colUser; c <= colResult; ++c) {
    need[c] = std::max(win32_dpi::scale(kNarrowWidth, dpi_), textWidth(titles_[c], titleFont_) + margins);
    for (const TPlanRow& row : rows_) {
      const std::string& cell = c == colUser       ? row.user
                                : c == colTime     ? row.plannedTime
                                : c == colLastExec ? row.lastRun
                                                   : row.result;
      // A failed row is measured in bold, because customDrawRows draws its result that way.
      need[c] = std::max(
          need[c], textWidth(platform::win32::toWide(cell), row.resultFailed ? bold_ : font_) + margins);
    }
    needed += need[c];
  }
  const int left = client.right - ListView_GetColumnWidth(list_, colNumber);
  const int path =
      std::clamp(left - needed, win32_dpi::scale(kMinPathWidth, dpi_), win32_dpi::scale(kPathWidth, dpi_));
  const int extra = std::max(0, left - path - needed) / 4;
  for (int c = colUser; c <= colResult; ++c) ListView_SetColumnWidth(list_, c, need[c] + extra);
  ListView_SetColumnWidth(list_, colPath, path);
}

// Takes just the list's own custom-draw message. For anything else it returns false and leaves
// result untouched, so the caller goes on with its own handling.
bool TWin32PlanGrid::HandleNotify(const NMHDR& header, LRESULT* result) {
  if (header.hwndFrom != list_ || header.code != NM_CUSTOMDRAW) return false;
  *result = customDrawRows(*reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header)));
  return true;
}

// The control asks in stages: the answer to the first requests a call for each row, the answer to
// that a call for each cell, and there the colours and font are set. Returning the default at an
// earlier stage would stop the later ones.
LRESULT TWin32PlanGrid::customDrawRows(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      // The selection is drawn in the colours below, not by the control.
      draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const auto row = static_cast<size_t>(draw.nmcd.dwItemSpec);
      const int column = draw.iSubItem;
      // Asked from the list itself, since the selected flag in the draw state was cleared at the
      // row stage.
      const bool selected =
          (ListView_GetItemState(list_, static_cast<int>(row), LVIS_SELECTED) & LVIS_SELECTED) != 0;
      const bool focused = ::GetFocus() == list_;
      draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
      draw.clrTextBk = column == colNumber ? ::GetSysColor(COLOR_BTNFACE)
                       : row % 2 == 1      ? palette_.alternateRow
                                           : ::GetSysColor(COLOR_WINDOW);
      if (selected) {
        // The current row shows also while another control has the focus,
        // in a lighter form (the selection colour itself under high contrast).
        draw.clrText = ::GetSysColor(COLOR_HIGHLIGHTTEXT);
        draw.clrTextBk = ::GetSysColor(COLOR_HIGHLIGHT);
        if (!focused && !palette_.highContrast) {
          draw.clrText = ::GetSysColor(COLOR_WINDOWTEXT);
          draw.clrTextBk = mix(::GetSysColor(COLOR_HIGHLIGHT), ::GetSysColor(COLOR_WINDOW));
        }
        draw.nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED);
      }
      // Each cell starts from the plain font, so the bold of a failed result does not carry over
      // to the next cell.
      HFONT font = font_;
      // A plan that is not fine shows its result in the state's colour; on
      // the selected row white on that colour, which reads where a tint on
      // the selection's blue does not. High contrast keeps the user's
      // colours; the type still marks a failure.
      if (column == colResult && row < rows_.size() && rows_[row].health != hsOk) {
        if (!palette_.highContrast) {
          const COLORREF colour = Win32Colour(window_colours::ResultColour(rows_[row].health));
          if (selected) {
            draw.clrTextBk = colour;
            draw.clrText = kResultOnSelection;
          } else {
            draw.clrText = colour;
          }
        }
        // Stands outside the high-contrast test, so a failure stays bold when its colour is
        // dropped.
        if (rows_[row].resultFailed) font = bold_;
      }
      ::SelectObject(draw.nmcd.hdc, font);
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// Reached through listProc, because a header sends WM_DRAWITEM to its parent, the list. The item's
// id is the column index.
void TWin32PlanGrid::drawTitle(const DRAWITEMSTRUCT& item) {
  const HDC dc = item.hDC;
  RECT cell = item.rcItem;
  // The look of the system's own header: the theme's item where themes are
  // on, else a raised button face.
  bool themed = false;
  if (const HTHEME theme = ::OpenThemeData(header_, L"HEADER")) {
    themed = SUCCEEDED(::DrawThemeBackground(theme, dc, HP_HEADERITEM,
                                             (item.itemState & ODS_SELECTED) ? HIS_PRESSED : HIS_NORMAL,
                                             &cell, nullptr));
    ::CloseThemeData(theme);
  }
  if (!themed) {
    ::FillRect(dc, &cell, ::GetSysColorBrush(COLOR_BTNFACE));
    ::DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT | BF_SOFT);
  }
  const auto column = static_cast<size_t>(item.itemID);
  if (column >= titles_.size() || titles_[column].empty()) return;
  const std::wstring& title = titles_[column];
  const HGDIOBJ old = ::SelectObject(dc, titleFont_);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
  RECT box = cell;
  box.left += win32_dpi::scale(4, dpi_);
  box.right -= win32_dpi::scale(4, dpi_);
  // Measured on a copy because DT_CALCRECT changes the rectangle. DrawTextW centres vertically for
  // single lines only, so the top is moved by hand: text 40 high in a cell of 48 starts 4 lower,
  // and text taller than the cell starts at its top.
  RECT measured = box;
  ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &measured,
              DT_CALCRECT | DT_CENTER | DT_NOPREFIX);
  box.top += std::max<LONG>(0, (cell.bottom - cell.top - (measured.bottom - measured.top)) / 2);
  ::DrawTextW(dc, title.c_str(), static_cast<int>(title.size()), &box,
              DT_CENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
}

// Uses the margins and fonts of the painted cell, so a column exactly as wide as FitColumns asked
// for does not count as cut. The path column's text is not measured there, so a long folder can
// be. Indexes out of range, such as the -1 trackHint stores when no cell is under the mouse, give
// false.
bool TWin32PlanGrid::IsCellTextCut(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= colCount) return false;
  const std::wstring text = CellText(row, column);
  if (text.empty()) return false;
  const bool bold = column == colResult && rows_[static_cast<size_t>(row)].resultFailed;
  return textWidth(text, bold ? bold_ : font_) + win32_dpi::scale(kCellMargins, dpi_) >
         ListView_GetColumnWidth(list_, column);
}

void TWin32PlanGrid::trackHint(POINT at) {
  LVHITTESTINFO hit{};
  hit.pt = at;
  ListView_SubItemHitTest(list_, &hit);
  const int row = (hit.flags & LVHT_ONITEM) != 0 ? hit.iItem : -1;
  const int column = row >= 0 ? hit.iSubItem : -1;
  // Moves within one cell end here; otherwise each of them would close the hint before it could be
  // read.
  if (row == hintRow_ && column == hintColumn_) return;
  hintRow_ = row;
  hintColumn_ = column;
  // Another cell: the hint closes and asks for its text again when it shows.
  ::SendMessageW(hints_, TTM_POP, 0, 0);
  RECT client{};
  ::GetClientRect(list_, &client);
  TOOLINFOW tool{};
  tool.cbSize = sizeof(tool);
  tool.hwnd = list_;
  tool.uId = 1;
  // The one tool covers the whole client area, taken afresh here so that it follows changes of the
  // list's size.
  tool.rect = client;
  ::SendMessageW(hints_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

void TWin32PlanGrid::hintText(NMTTDISPINFOW& info) {
  // No text, no hint: only a cut-off cell shows one.
  hint_ = IsCellTextCut(hintRow_, hintColumn_) ? CellText(hintRow_, hintColumn_) : std::wstring();
  info.lpszText = hint_.data();
  info.hinst = nullptr;
}

// Draws the header's titles, refits the columns, follows the mouse and answers the tooltip. Mouse
// moves and the remaining messages still go on to the list view, which needs them for its own
// work.
LRESULT CALLBACK TWin32PlanGrid::listProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR selfPointer) {
  auto* self = reinterpret_cast<TWin32PlanGrid*>(selfPointer);
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (item->CtlType == ODT_HEADER && item->hwndItem == self->header_) {
      self->drawTitle(*item);
      return TRUE;
    }
  }
  if (message == WM_SIZE) {
    // The list view handles the new size first, so FitColumns works from its updated state.
    const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
    self->FitColumns();
    return result;
  }
  if (message == WM_MOUSEMOVE && self->hints_ != nullptr)
    self->trackHint({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->hwndFrom == self->hints_ && header->code == TTN_GETDISPINFOW) {
      self->hintText(*reinterpret_cast<NMTTDISPINFOW*>(header));
      return 0;
    }
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

// Raises the header during layout. The default handler runs first and fills in the header's
// position and the rectangle left for the rows; then both are changed together, or the rows would
// start beneath the taller header. With text 20 high and 8 of padding the height is 48: a proposed
// 24 grows to 48 and the rows begin 48 below the header's top, while a proposed 60 stays.
LRESULT CALLBACK TWin32PlanGrid::headerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                            DWORD_PTR selfPointer) {
  auto* self = reinterpret_cast<TWin32PlanGrid*>(selfPointer);
  if (message == HDM_LAYOUT) {
    // The title row is two text lines high, so the two-line title fits.
    const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
    auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
    const HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, self->titleFont_);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    const int height = 2 * metrics.tmHeight + win32_dpi::scale(8, self->dpi_);
    if (layout->pwpos->cy < height) {
      layout->pwpos->cy = height;
      layout->prc->top = layout->pwpos->y + height;
    }
    return result;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}
