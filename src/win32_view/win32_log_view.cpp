/*
 * Shows log records as rows of text beside a gutter of record numbers, with its own scrolling,
 * selection and copying. SetLines() turns records into rows, measure() derives the font's sizes
 * and the widest row, and scrollTo() clamps the position and refreshes the scroll bars. paint()
 * turns rows into pixels and placeAt() turns pixels back into rows; both rest on top_, left_,
 * lineHeight_ and gutterWidth(), so a change of layout must be made in both. Window messages reach
 * the object through the window's user data and are served in handle().
 */
#include "win32_view/win32_log_view.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "win32_view/win32_dpi.h"
#include "window_logic/log_lines.h"
#include "window_logic/window_texts.h"

namespace {

constexpr wchar_t kClassName[] = L"MaintdLogView";
constexpr int kGutterGap = 6;  // black space between the numbers and the text
constexpr int kTextMargin = 2;

// A GDI object deleted when it goes out of scope.
template <class Handle>
class GdiObject {
 public:
  // Takes ownership of the handle. Copying is deleted because two owners would delete the same
  // object twice.
  explicit GdiObject(Handle handle) : handle_(handle) {}
  ~GdiObject() {
    if (handle_ != nullptr) ::DeleteObject(handle_);
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  operator Handle() const { return handle_; }

 private:
  Handle handle_;
};

}  // namespace

// Registers the class, creates the child window with an empty size, then measures the font. The
// size comes later from outside and arrives as WM_SIZE.
TWin32LogView::TWin32LogView(HWND parent, UINT dpi) : dpi_(dpi) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and selecting a whole record
  // would stop working.
  windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_IBEAM);
  windowClass.lpszClassName = kClassName;
  // The class stays registered for the process, so a second view finds it there and goes on.
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("cannot register the log view's class (error " +
                             std::to_string(::GetLastError()) + ")");
  // The window's text is the view's name for screen readers.
  window_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, kClassName,
                              platform::win32::toWide(window_texts::BackupLog).c_str(),
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 0, 0, 0, 0,
                              parent, nullptr, instance, this);
  if (window_ == nullptr)
    throw std::runtime_error("cannot create the log view (error " + std::to_string(::GetLastError()) + ")");
  measure();
}

TWin32LogView::~TWin32LogView() {
  // The user data is cleared first, so that messages sent during DestroyWindow go to the default
  // procedure and not to an object half torn down.
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
}

void TWin32LogView::SetDpi(UINT dpi) {
  dpi_ = dpi;
  measure();
}

void TWin32LogView::SetPalette(const TWin32Palette& palette) {
  palette_ = palette;
  ::InvalidateRect(window_, nullptr, FALSE);
}

// Rebuilds the font for dpi_ and all that depends on it. It measures each row's text, so its cost
// grows with the log. top_ and left_ are not clamped here.
void TWin32LogView::measure() {
  // The old font can be deleted because the code that selects it into a DC puts the former font
  // back before it returns.
  if (font_ != nullptr) ::DeleteObject(font_);
  // Courier New without smoothing, as the log has always been shown.
  font_ = ::CreateFontW(-win32_dpi::scale(16, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                        FIXED_PITCH | FF_MODERN, L"Courier New");
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // At least 1, since row positions are found by dividing by lineHeight_.
  lineHeight_ = std::max<int>(1, metrics.tmHeight + metrics.tmExternalLeading);
  charWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
  widest_ = 0;
  for (const Row& row : rows_)
    widest_ = std::max(widest_, columnX(dc, row, static_cast<int>(row.text.size())));
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  updateScrollBars();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void TWin32LogView::SetLines(const std::vector<TLogLine>& lines) {
  std::vector<Row> rows;
  rows.reserve(lines.size());
  // One record may fill several rows, and only its first carries a number, counted from 1. Numbers
  // 1, 0, 0, 2 give the records 0, 0, 0, 1, so continuation rows inherit the record above them.
  size_t record = 0;
  for (const TLogScreenLine& line : LogScreenLines(lines)) {
    if (line.recordNumber != 0) record = line.recordNumber - 1;
    rows.push_back({platform::win32::toWide(line.text), line.colour, record, line.recordNumber != 0});
  }
  if (rows == rows_) return;  // nothing new: the operator's view stays
  // A selection survives when the rows it covers are unchanged.
  const Place from = std::min(anchor_, caret_);
  const Place to = std::max(anchor_, caret_);
  // Rows are compared at the same index, so a selection is not followed when its text moves to
  // another row. The size test comes first because the loop reads the new rows up to to.row. It
  // must all happen before rows_ is replaced.
  bool keep = hasSelection() && to.row < static_cast<int>(rows.size());
  for (int r = from.row; keep && r <= to.row; ++r)
    keep = rows[static_cast<size_t>(r)] == rows_[static_cast<size_t>(r)];
  rows_ = std::move(rows);
  // Set before measure(): the gutter's width depends on the record count, and the horizontal
  // scroll bar on the gutter.
  records_ = lines.size();
  if (!keep) anchor_ = caret_ = Place{};
  measure();
  // The newest row, from its start.
  scrollTo(RowCount() - VisibleLineCount(), 0);
}

// The position is reset before measure(), which hands top_ and left_ to the scroll bars.
void TWin32LogView::Clear() {
  rows_.clear();
  records_ = 0;
  top_ = 0;
  left_ = 0;
  anchor_ = caret_ = Place{};
  measure();
}

// Counts whole rows only: a client 100 pixels high with rows of 18 gives 5. The minimum of 1 keeps
// paging moving in a tiny window.
int TWin32LogView::VisibleLineCount() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return std::max(1, static_cast<int>(client.bottom / lineHeight_));
}

// Room for the largest record number, but for no fewer than three digits, so the text does not
// shift until record 1000. With 1000 records, 10-pixel characters and 96 DPI the width is 8 + 40 +
// 6 = 54.
int TWin32LogView::gutterWidth() const {
  int digits = 1;
  for (size_t n = std::max<size_t>(1, records_); n >= 10; n /= 10) ++digits;
  return win32_dpi::scale(8, dpi_) + charWidth_ * std::max(digits, 3) + win32_dpi::scale(kGutterGap, dpi_);
}

int TWin32LogView::textWidth() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return std::max(0, static_cast<int>(client.right) - gutterWidth());
}

// Width in pixels of the first column characters. The view's font must already be selected into
// dc, and column must not exceed the row's length.
int TWin32LogView::columnX(HDC dc, const Row& row, int column) const {
  SIZE size{};
  if (column > 0) ::GetTextExtentPoint32W(dc, row.text.c_str(), column, &size);
  return size.cx;
}

void TWin32LogView::updateScrollBars() {
  SCROLLINFO vertical{};
  vertical.cbSize = sizeof(vertical);
  // SIF_DISABLENOSCROLL greys out a bar that is not needed instead of hiding it; hiding would
  // change the client's size, and with it the page sizes computed here.
  vertical.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  vertical.nMin = 0;
  // nMax is inclusive, and the system stops the thumb at nMax - nPage + 1. With 100 rows and 20
  // visible that is 99 - 20 + 1 = 80, the same limit as lastTop in scrollTo().
  vertical.nMax = std::max(0, RowCount() - 1);
  vertical.nPage = static_cast<UINT>(VisibleLineCount());
  vertical.nPos = top_;
  ::SetScrollInfo(window_, SB_VERT, &vertical, TRUE);
  // Copied for the size, mask and minimum; the other three fields are set anew.
  SCROLLINFO horizontal = vertical;
  horizontal.nMax = std::max(0, widest_ + 2 * win32_dpi::scale(kTextMargin, dpi_) - 1);
  horizontal.nPage = static_cast<UINT>(std::max(1, textWidth()));
  horizontal.nPos = left_;
  ::SetScrollInfo(window_, SB_HORZ, &horizontal, TRUE);
}

// Callers may pass positions out of range, such as top_ - 1 at the first row or RowCount() for the
// end; the clamp here is what makes that work.
void TWin32LogView::scrollTo(int top, int left) {
  const int lastTop = std::max(0, RowCount() - VisibleLineCount());
  const int lastLeft = std::max(0, widest_ + 2 * win32_dpi::scale(kTextMargin, dpi_) - textWidth());
  top = std::clamp(top, 0, lastTop);
  left = std::clamp(left, 0, lastLeft);
  // The bars are refreshed even when the position stays, because the row count or the window's
  // size may have changed.
  if (top == top_ && left == left_) {
    updateScrollBars();
    return;
  }
  top_ = top;
  left_ = left;
  updateScrollBars();
  ::InvalidateRect(window_, nullptr, FALSE);
}

// Draws the rows that touch area: background, number strip, then each row's number, text and
// selection.
void TWin32LogView::paint(HDC dc, const RECT& area) {
  RECT client{};
  ::GetClientRect(window_, &client);
  const GdiObject<HBRUSH> background(::CreateSolidBrush(palette_.logBackground));
  const GdiObject<HBRUSH> numbersBrush(::CreateSolidBrush(palette_.logGutter));
  const GdiObject<HBRUSH> selectionBrush(::CreateSolidBrush(palette_.logSelection));
  ::FillRect(dc, &area, background);
  const int gutter = gutterWidth();
  // The strip ends before the gutter does; the gap keeps the log's background colour.
  const int numbersWidth = gutter - win32_dpi::scale(kGutterGap, dpi_);
  RECT numbersStrip{0, client.top, numbersWidth, client.bottom};
  ::FillRect(dc, &numbersStrip, numbersBrush);
  const HGDIOBJ oldFont = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  const int first = top_ + static_cast<int>(area.top / lineHeight_);
  // Includes a row cut off at the bottom. With no rows, last is -1 and the loop does not run.
  const int last = std::min(RowCount() - 1, top_ + static_cast<int>(area.bottom / lineHeight_));
  const Place from = std::min(anchor_, caret_);
  const Place to = std::max(anchor_, caret_);
  const int textX = gutter + win32_dpi::scale(kTextMargin, dpi_) - left_;
  // The text never paints over the gutter when scrolled to the right.
  const GdiObject<HRGN> textClip(::CreateRectRgn(gutter, client.top, client.right, client.bottom));
  for (int i = first; i <= last; ++i) {
    const Row& row = rows_[static_cast<size_t>(i)];
    const int y = (i - top_) * lineHeight_;
    ::SelectClipRgn(dc, nullptr);
    // Continuation rows get no number. The clip is lifted for it because the number lies outside
    // the text's region.
    if (row.first) {
      const std::wstring number = std::to_wstring(row.record + 1);
      RECT numberRect{0, y, numbersWidth - win32_dpi::scale(4, dpi_), y + lineHeight_};
      ::SetTextColor(dc, palette_.logLineNumbers);
      ::DrawTextW(dc, number.c_str(), static_cast<int>(number.size()), &numberRect,
                  DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    }
    ::SelectClipRgn(dc, textClip);
    const int length = static_cast<int>(row.text.size());
    ::SetTextColor(dc, palette_.LogText(row.colour));
    ::TextOutW(dc, textX, y, row.text.c_str(), length);
    if (hasSelection() && from.row <= i && i <= to.row) {
      // The selected part again, in the selection's colours; a selected
      // line end shows as a space's width.
      const int start = i == from.row ? std::min(from.column, length) : 0;
      // For a selection from row 2, column 3 to row 4, column 5, row 2 is marked from 3 to its
      // end, row 3 whole, and row 4 from 0 to 5. The full text is then drawn again at the same x,
      // clipped to the mark, so the characters stay exactly where they were.
      const int end = i == to.row ? std::min(to.column, length) : length;
      RECT selected{textX + columnX(dc, row, start), y, textX + columnX(dc, row, end), y + lineHeight_};
      if (i != to.row) selected.right += charWidth_;
      ::FillRect(dc, &selected, selectionBrush);
      ::SetTextColor(dc, palette_.logSelectionText);
      ::ExtTextOutW(dc, textX, y, ETO_CLIPPED, &selected, row.text.c_str(), static_cast<UINT>(length),
                    nullptr);
    }
  }
  ::SelectClipRgn(dc, nullptr);
  if (::GetFocus() == window_) {
    // Where the keyboard is, for those who move there with Tab.
    RECT focus = client;
    ::InflateRect(&focus, -1, -1);
    ::SetTextColor(dc, palette_.LogText(TLogLineColour::Normal));
    ::SetBkColor(dc, palette_.logBackground);
    ::DrawFocusRect(dc, &focus);
  }
  ::SelectObject(dc, oldFont);
}

// Turns a client point into the nearest row and column. Points above the first row give the log's
// start, points below the last row its end.
TWin32LogView::Place TWin32LogView::placeAt(POINT at) const {
  Place place;
  if (rows_.empty()) return place;
  // Negative y is handled apart because integer division rounds towards zero: -5 / 18 would give
  // row 0 and not the row above.
  const int row = top_ + (at.y < 0 ? -1 : at.y / lineHeight_);
  if (row < 0) return place;
  if (row >= RowCount()) {
    place.row = RowCount() - 1;
    place.column = static_cast<int>(rows_.back().text.size());
    return place;
  }
  place.row = row;
  const std::wstring& text = rows_[static_cast<size_t>(row)].text;
  const int x = at.x - (gutterWidth() + win32_dpi::scale(kTextMargin, dpi_) - left_);
  if (x <= 0 || text.empty()) return place;
  // The column whose character's middle is right of x.
  std::vector<int> ends(text.size());
  // The same font as in paint() must be selected, or the widths would not match what is on the
  // screen.
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  SIZE size{};
  ::GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), 0, nullptr, ends.data(), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  int column = 0;
  while (column < static_cast<int>(text.size())) {
    // ends holds the running widths. With 10, 20, 30, x = 14 lies left of the second character's
    // middle at 15 and gives column 1, while x = 16 gives column 2. Right of the last middle, the
    // column is the text's length.
    const int begin = column == 0 ? 0 : ends[static_cast<size_t>(column) - 1];
    if (x < (begin + ends[static_cast<size_t>(column)]) / 2) break;
    ++column;
  }
  place.column = column;
  return place;
}

void TWin32LogView::select(Place anchor, Place caret) {
  // Mouse moves within one character change nothing and cause no repaint.
  if (anchor == anchor_ && caret == caret_) return;
  anchor_ = anchor;
  caret_ = caret;
  ::InvalidateRect(window_, nullptr, FALSE);
}

// Joins the selected rows with line breaks, including rows that belong to one record. Columns are
// cut to the row's length.
std::wstring TWin32LogView::SelectedText() const {
  if (!hasSelection()) return {};
  const Place from = std::min(anchor_, caret_);
  const Place to = std::max(anchor_, caret_);
  std::wstring text;
  for (int i = from.row; i <= to.row && i < RowCount(); ++i) {
    const std::wstring& row = rows_[static_cast<size_t>(i)].text;
    const size_t start = i == from.row ? std::min<size_t>(static_cast<size_t>(from.column), row.size()) : 0;
    const size_t end =
        i == to.row ? std::min<size_t>(static_cast<size_t>(to.column), row.size()) : row.size();
    if (i != from.row) text += L"\r\n";
    text.append(row, start, end - start);
  }
  return text;
}

void TWin32LogView::copySelection() const {
  const std::wstring text = SelectedText();
  // With nothing selected the clipboard keeps what it has.
  if (text.empty()) return;
  if (!::OpenClipboard(window_)) {
    ::MessageBeep(MB_ICONWARNING);  // another program holds the clipboard
    return;
  }
  ::EmptyClipboard();
  // One more for the terminating zero, which CF_UNICODETEXT requires.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  // SetClipboardData needs movable memory, hence the lock while copying.
  if (const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* target = ::GlobalLock(memory)) {
      std::copy_n(text.c_str(), text.size() + 1, static_cast<wchar_t*>(target));
      ::GlobalUnlock(memory);
      // The clipboard owns the memory once it took it.
      if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    } else {
      ::GlobalFree(memory);
    }
  }
  ::CloseClipboard();
}

LRESULT CALLBACK TWin32LogView::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // window_ is set here because handle() uses it for messages that arrive before CreateWindowExW
  // has returned.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    reinterpret_cast<TWin32LogView*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<TWin32LogView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE, or after the destructor has cleared the pointer, have no object
  // to go to.
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

// Cases that return have served the message; those that break leave it to the default procedure
// below.
LRESULT TWin32LogView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT, without flicker
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      // WM_PRINTCLIENT brings its own DC in wParam and must not be wrapped in BeginPaint and
      // EndPaint.
      const HDC dc = message == WM_PAINT ? ::BeginPaint(window_, &ps) : reinterpret_cast<HDC>(wParam);
      // The whole client drawn off screen, then copied in one go.
      RECT client{};
      ::GetClientRect(window_, &client);
      const int width = std::max<int>(1, client.right);
      const int height = std::max<int>(1, client.bottom);
      const HDC memory = ::CreateCompatibleDC(dc);
      // Made from dc, not memory: a new memory DC holds a monochrome bitmap, and one compatible
      // with it would lose the colours.
      const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
      // Kept to be selected back, since a bitmap cannot be deleted while a DC holds it.
      const HGDIOBJ oldBitmap = ::SelectObject(memory, bitmap);
      paint(memory, client);
      ::BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
      ::SelectObject(memory, oldBitmap);
      ::DeleteObject(bitmap);
      ::DeleteDC(memory);
      if (message == WM_PAINT) ::EndPaint(window_, &ps);
      return 0;
    }
    case WM_SIZE:
      // Clamps again for the new size: 100 rows at top 80 with 20 visible move to top 70 once 30
      // fit.
      scrollTo(top_, left_);
      ::InvalidateRect(window_, nullptr, FALSE);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      ::InvalidateRect(window_, nullptr, FALSE);  // the focus frame
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: {
      const bool vertical = message == WM_VSCROLL;
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_ALL;
      ::GetScrollInfo(window_, vertical ? SB_VERT : SB_HORZ, &info);
      const int line = vertical ? 1 : charWidth_;
      int pos = info.nPos;
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          pos -= line;
          break;
        case SB_LINEDOWN:
          pos += line;
          break;
        case SB_PAGEUP:
          pos -= static_cast<int>(info.nPage);
          break;
        case SB_PAGEDOWN:
          pos += static_cast<int>(info.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // Read from the scroll info because wParam carries only 16 bits of the position, too few
          // for a log of more than 65535 rows.
          pos = info.nTrackPos;
          break;
        case SB_TOP:
          pos = 0;
          break;
        case SB_BOTTOM:
          // Beyond the last valid position; scrollTo() cuts it back.
          pos = info.nMax;
          break;
        default:
          return 0;
      }
      if (vertical)
        scrollTo(pos, left_);
      else
        scrollTo(top_, pos);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Fine wheels send less than a notch (120) at a time, so the rest is kept. Three steps of 50
      // add up to 150: one notch is scrolled and 30 remains. Division towards zero makes this work
      // in both directions.
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam);
      // Stays 3 if the setting cannot be read.
      UINT linesPerNotch = 3;
      ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &linesPerNotch, 0);
      const int notches = wheelRest_ / WHEEL_DELTA;
      wheelRest_ -= notches * WHEEL_DELTA;
      scrollTo(top_ - notches * static_cast<int>(linesPerNotch == WHEEL_PAGESCROLL ? VisibleLineCount()
                                                                                   : linesPerNotch),
               left_);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      ::SetFocus(window_);
      const Place at = placeAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // With Shift the old anchor stays and only the caret moves, which extends the selection.
      select((wParam & MK_SHIFT) != 0 ? anchor_ : at, at);
      ::SetCapture(window_);
      // The capture keeps moves and the button's release coming while the mouse is outside the
      // window.
      selecting_ = true;
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!selecting_) break;
      POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT client{};
      ::GetClientRect(window_, &client);
      // Dragged past an edge: the view follows, a row per move.
      if (at.y < 0) scrollTo(top_ - 1, left_);
      if (at.y >= client.bottom) scrollTo(top_ + 1, left_);
      // After the scroll, y is brought back inside, so the caret lands on a row at the view's
      // edge. The inner maximum keeps the bounds in order when the client has no height.
      at.y = std::clamp<LONG>(at.y, 0, std::max<LONG>(0, client.bottom - 1));
      select(anchor_, placeAt(at));
      return 0;
    }
    case WM_LBUTTONUP:
      // ReleaseCapture sends WM_CAPTURECHANGED, which clears selecting_; a drag broken off by
      // another window ends the same way.
      if (selecting_) ::ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      selecting_ = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      // The whole record under the mouse.
      const Place at = placeAt({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // at.row is 0 for an empty log, so this test must come before rows_ is indexed.
      if (rows_.empty()) return 0;
      const size_t record = rows_[static_cast<size_t>(at.row)].record;
      int first = at.row;
      int last = at.row;
      while (first > 0 && rows_[static_cast<size_t>(first) - 1].record == record) --first;
      while (last + 1 < RowCount() && rows_[static_cast<size_t>(last) + 1].record == record) ++last;
      select({first, 0}, {last, static_cast<int>(rows_[static_cast<size_t>(last)].text.size())});
      return 0;
    }
    case WM_COPY:
      copySelection();
      return 0;
    case WM_GETDLGCODE:
      // Keeps dialog-style keyboard handling from using the arrows to move the focus. Tab is not
      // claimed and can still leave the view.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
      switch (wParam) {
        case 'C':
        case VK_INSERT:
          if (control) copySelection();
          return 0;
        case 'A':
          if (control && !rows_.empty())
            select({}, {RowCount() - 1, static_cast<int>(rows_.back().text.size())});
          return 0;
        case VK_UP:
          scrollTo(top_ - 1, left_);
          return 0;
        case VK_DOWN:
          scrollTo(top_ + 1, left_);
          return 0;
        case VK_PRIOR:
          scrollTo(top_ - VisibleLineCount(), left_);
          return 0;
        case VK_NEXT:
          scrollTo(top_ + VisibleLineCount(), left_);
          return 0;
        case VK_LEFT:
          scrollTo(top_, left_ - charWidth_);
          return 0;
        case VK_RIGHT:
          scrollTo(top_, left_ + charWidth_);
          return 0;
        case VK_HOME:
          // Home alone returns to the start of the lines; with Ctrl it also goes to the first row.
          scrollTo(control ? 0 : top_, 0);
          return 0;
        case VK_END:
          // Ctrl+End goes to the last page at the left edge, End alone to the right end of the
          // widest row. Both values overshoot and are clamped.
          scrollTo(control ? RowCount() : top_, control ? 0 : widest_);
          return 0;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}
