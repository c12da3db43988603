/*
 * Keeps one notification-area entry in step with the object's fields. The setters store the icon
 * or hint first and call the shell only while added_ is set, so they also work before Show().
 * data() builds the structure for the shell calls, its flags naming the fields that count.
 */
#include "win32_view/win32_tray_icon.h"

#include <shellapi.h>

namespace {

constexpr UINT kIconId = 1;

template <size_t N>
void copyText(wchar_t (&target)[N], const std::wstring& text) {
  // Cuts longer text to N - 1 characters and a terminator: 127 for the 128 of szTip.
  lstrcpynW(target, text.c_str(), static_cast<int>(N));
}

}  // namespace

TWin32TrayIcon::TWin32TrayIcon(HWND owner, UINT callbackMessage)
    : owner_(owner), callbackMessage_(callbackMessage) {}

TWin32TrayIcon::~TWin32TrayIcon() {
  if (added_) {
    // Window and id identify the entry, so no flags are needed.
    NOTIFYICONDATAW remove = data(0);
    ::Shell_NotifyIconW(NIM_DELETE, &remove);
  }
}

NOTIFYICONDATAW TWin32TrayIcon::data(UINT flags) const {
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = owner_;
  icon.uID = kIconId;
  icon.uFlags = flags;
  icon.uCallbackMessage = callbackMessage_;
  icon.hIcon = icon_;
  copyText(icon.szTip, hint_);
  return icon;
}

void TWin32TrayIcon::SetHint(const std::wstring& hint) {
  hint_ = hint;
  if (added_) {
    // Under version 4 the shell shows the standard tooltip only with NIF_SHOWTIP.
    NOTIFYICONDATAW change = data(NIF_TIP | NIF_SHOWTIP);
    ::Shell_NotifyIconW(NIM_MODIFY, &change);
  }
}

void TWin32TrayIcon::SetIcon(HICON icon) {
  icon_ = icon;
  if (added_) {
    NOTIFYICONDATAW change = data(NIF_ICON);
    ::Shell_NotifyIconW(NIM_MODIFY, &change);
  }
}

void TWin32TrayIcon::Show() {
  wanted_ = true;
  Add();
}

void TWin32TrayIcon::Add() {
  if (!wanted_) return;
  NOTIFYICONDATAW icon = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  // After Explorer restarted, the old entry is gone; one still present
  // (a repeated call) is only updated.
  added_ = ::Shell_NotifyIconW(NIM_ADD, &icon) != FALSE || ::Shell_NotifyIconW(NIM_MODIFY, &icon) != FALSE;
  if (added_) {
    // The version belongs to the entry, so it is set again after each add.
    icon.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &icon);
  }
}

void TWin32TrayIcon::ShowBalloon(const std::wstring& title, const std::wstring& text) {
  if (!added_) return;
  NOTIFYICONDATAW balloon = data(NIF_INFO);
  copyText(balloon.szInfoTitle, title);
  copyText(balloon.szInfo, text);
  balloon.dwInfoFlags = NIIF_WARNING;
  ::Shell_NotifyIconW(NIM_MODIFY, &balloon);
}
