#include "win32_view/win32_log_view.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "win32_view/win32_colour.h"
#include "win32_view/win32_dpi.h"

namespace {

constexpr wchar_t kClassName[] = L"MaintdLogView";
constexpr COLORREF kBackground = Win32Colour(window_colours::LogBackground);
constexpr COLORREF kNumbersBackground = Win32Colour(window_colours::LogGutter);
constexpr COLORREF kNumbers = Win32Colour(window_colours::LogLineNumbers);
constexpr int kGutterGap = 6;  // black space between the numbers and the text
constexpr int kTextMargin = 2;

COLORREF colourOf(TLogLineColour colour) {
  return Win32Colour(window_colours::LogText(colour));
}

}  // namespace

TWin32LogView::TWin32LogView(HWND parent, UINT dpi) : dpi_(dpi) {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kClassName;
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw std::runtime_error("cannot register the log view's class (error " +
                             std::to_string(::GetLastError()) + ")");
  window_ = ::CreateWindowExW(WS_EX_CLIENTEDGE, kClassName, L"",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, 0, 0, 0, 0,
                              parent, nullptr, instance, this);
  if (window_ == nullptr)
    throw std::runtime_error("cannot create the log view (error " + std::to_string(::GetLastError()) + ")");
  measure();
}

TWin32LogView::~TWin32LogView() {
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

void TWin32LogView::measure() {
  if (font_ != nullptr) ::DeleteObject(font_);
  // Courier New without smoothing, as the log has always been shown.
  font_ = ::CreateFontW(-win32_dpi::scale(16, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                        FIXED_PITCH | FF_MODERN, L"Courier New");
  const HDC dc = ::GetDC(window_);
  const HGDIOBJ old = ::SelectObject(dc, font_);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  lineHeight_ = std::max<int>(1, metrics.tmHeight + metrics.tmExternalLeading);
  charWidth_ = std::max<int>(1, metrics.tmAveCharWidth);
  widest_ = 0;
  for (const Line& line : lines_) {
    SIZE size{};
    ::GetTextExtentPoint32W(dc, line.text.c_str(), static_cast<int>(line.text.size()), &size);
    widest_ = std::max<int>(widest_, size.cx);
  }
  ::SelectObject(dc, old);
  ::ReleaseDC(window_, dc);
  updateScrollBars();
  ::InvalidateRect(window_, nullptr, TRUE);
}

void TWin32LogView::SetLines(const std::vector<TLogLine>& lines) {
  lines_.clear();
  lines_.reserve(lines.size());
  for (const TLogLine& line : lines) lines_.push_back({platform::win32::toWide(line.text), line.colour});
  measure();
  // The newest line, from its start.
  scrollTo(static_cast<int>(lines_.size()) - VisibleLineCount(), 0);
}

void TWin32LogView::Clear() {
  lines_.clear();
  top_ = 0;
  left_ = 0;
  measure();
}

int TWin32LogView::VisibleLineCount() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return std::max(1, static_cast<int>(client.bottom / lineHeight_));
}

int TWin32LogView::gutterWidth() const {
  int digits = 1;
  for (size_t n = std::max<size_t>(1, lines_.size()); n >= 10; n /= 10) ++digits;
  return win32_dpi::scale(8, dpi_) + charWidth_ * std::max(digits, 3) + win32_dpi::scale(kGutterGap, dpi_);
}

int TWin32LogView::textWidth() const {
  RECT client{};
  ::GetClientRect(window_, &client);
  return std::max(0, static_cast<int>(client.right) - gutterWidth());
}

void TWin32LogView::updateScrollBars() {
  SCROLLINFO vertical{};
  vertical.cbSize = sizeof(vertical);
  vertical.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  vertical.nMin = 0;
  vertical.nMax = std::max(0, static_cast<int>(lines_.size()) - 1);
  vertical.nPage = static_cast<UINT>(VisibleLineCount());
  vertical.nPos = top_;
  ::SetScrollInfo(window_, SB_VERT, &vertical, TRUE);
  SCROLLINFO horizontal = vertical;
  horizontal.nMax = std::max(0, widest_ + 2 * win32_dpi::scale(kTextMargin, dpi_) - 1);
  horizontal.nPage = static_cast<UINT>(std::max(1, textWidth()));
  horizontal.nPos = left_;
  ::SetScrollInfo(window_, SB_HORZ, &horizontal, TRUE);
}

void TWin32LogView::scrollTo(int top, int left) {
  const int lastTop = std::max(0, static_cast<int>(lines_.size()) - VisibleLineCount());
  const int lastLeft = std::max(0, widest_ + 2 * win32_dpi::scale(kTextMargin, dpi_) - textWidth());
  top = std::clamp(top, 0, lastTop);
  left = std::clamp(left, 0, lastLeft);
  if (top == top_ && left == left_) {
    updateScrollBars();
    return;
  }
  top_ = top;
  left_ = left;
  updateScrollBars();
  ::InvalidateRect(window_, nullptr, FALSE);
}

void TWin32LogView::paint(HDC dc, const RECT& area) {
  RECT client{};
  ::GetClientRect(window_, &client);
  const HBRUSH black = ::CreateSolidBrush(kBackground);
  const HBRUSH numbersBrush = ::CreateSolidBrush(kNumbersBackground);
  ::FillRect(dc, &area, black);
  const int gutter = gutterWidth();
  const int numbersWidth = gutter - win32_dpi::scale(kGutterGap, dpi_);
  RECT numbersStrip{0, client.top, numbersWidth, client.bottom};
  ::FillRect(dc, &numbersStrip, numbersBrush);
  const HGDIOBJ oldFont = ::SelectObject(dc, font_);
  ::SetBkMode(dc, TRANSPARENT);
  const int first = top_ + static_cast<int>(area.top / lineHeight_);
  const int last =
      std::min(static_cast<int>(lines_.size()) - 1, top_ + static_cast<int>(area.bottom / lineHeight_));
  // The text never paints over the gutter when scrolled to the right.
  const HRGN textClip = ::CreateRectRgn(gutter, client.top, client.right, client.bottom);
  for (int i = first; i <= last; ++i) {
    const int y = (i - top_) * lineHeight_;
    const std::wstring number = std::to_wstring(i + 1);
    RECT numberRect{0, y, numbersWidth - win32_dpi::scale(4, dpi_), y + lineHeight_};
    ::SelectClipRgn(dc, nullptr);
    ::SetTextColor(dc, kNumbers);
    ::DrawTextW(dc, number.c_str(), static_cast<int>(number.size()), &numberRect,
                DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectClipRgn(dc, textClip);
    ::SetTextColor(dc, colourOf(lines_[i].colour));
    const Line& line = lines_[i];
    ::TextOutW(dc, gutter + win32_dpi::scale(kTextMargin, dpi_) - left_, y, line.text.c_str(),
               static_cast<int>(line.text.size()));
  }
  ::SelectClipRgn(dc, nullptr);
  ::DeleteObject(textClip);
  ::SelectObject(dc, oldFont);
  ::DeleteObject(numbersBrush);
  ::DeleteObject(black);
}

LRESULT CALLBACK TWin32LogView::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    reinterpret_cast<TWin32LogView*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<TWin32LogView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT TWin32LogView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT, without flicker
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = ::BeginPaint(window_, &ps);
      // The whole client drawn off screen, then copied in one go.
      RECT client{};
      ::GetClientRect(window_, &client);
      const int width = std::max<int>(1, client.right);
      const int height = std::max<int>(1, client.bottom);
      const HDC memory = ::CreateCompatibleDC(dc);
      const HBITMAP bitmap = ::CreateCompatibleBitmap(dc, width, height);
      const HGDIOBJ oldBitmap = ::SelectObject(memory, bitmap);
      paint(memory, client);
      ::BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
      ::SelectObject(memory, oldBitmap);
      ::DeleteObject(bitmap);
      ::DeleteDC(memory);
      ::EndPaint(window_, &ps);
      return 0;
    }
    case WM_SIZE:
      scrollTo(top_, left_);
      ::InvalidateRect(window_, nullptr, FALSE);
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
          pos = info.nTrackPos;
          break;
        case SB_TOP:
          pos = 0;
          break;
        case SB_BOTTOM:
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
      wheelRest_ += GET_WHEEL_DELTA_WPARAM(wParam);
      UINT linesPerNotch = 3;
      ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &linesPerNotch, 0);
      const int notches = wheelRest_ / WHEEL_DELTA;
      wheelRest_ -= notches * WHEEL_DELTA;
      scrollTo(top_ - notches * static_cast<int>(linesPerNotch == WHEEL_PAGESCROLL ? VisibleLineCount()
                                                                                   : linesPerNotch),
               left_);
      return 0;
    }
    case WM_LBUTTONDOWN:
      ::SetFocus(window_);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      const bool control = (::GetKeyState(VK_CONTROL) & 0x8000) != 0;
      switch (wParam) {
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
          scrollTo(control ? 0 : top_, 0);
          return 0;
        case VK_END:
          scrollTo(control ? static_cast<int>(lines_.size()) : top_, control ? 0 : widest_);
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
