#pragma once

#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <string>

// The icon in the notification area (Shell_NotifyIconW). Its events arrive
// at the owner window as callbackMessage, in the form of version 4: the
// event in LOWORD(lParam), the anchor point in wParam. Once shown it stays
// wanted: Add() after the taskbar was created again (Explorer restarted)
// brings it back; an icon that could not be added because no notification
// area exists yet is added then too.
class TWin32TrayIcon {
 public:
  TWin32TrayIcon(HWND owner, UINT callbackMessage);
  ~TWin32TrayIcon();
  TWin32TrayIcon(const TWin32TrayIcon&) = delete;
  TWin32TrayIcon& operator=(const TWin32TrayIcon&) = delete;

  void SetHint(const std::wstring& hint);
  // Not owned; it must live as long as it is shown.
  void SetIcon(HICON icon);
  void Show();
  // Adds the icon again when it is wanted (the taskbar was re-created).
  void Add();
  bool IsAdded() const { return added_; }
  void ShowBalloon(const std::wstring& title, const std::wstring& text);

 private:
  NOTIFYICONDATAW data(UINT flags) const;

  HWND owner_;
  UINT callbackMessage_;
  HICON icon_ = nullptr;
  std::wstring hint_;
  bool wanted_ = false;
  bool added_ = false;
};
