#pragma once

#include <string>

// What the window shows for an exception that reached one of its handlers,
// the same in every view: the exception's own text, or UnknownErrorText for
// anything that is not a std::exception.
inline constexpr const char* UnknownErrorText = "未知错误";

// The text of the exception being handled; call it only inside a catch block.
std::string CurrentExceptionText();
