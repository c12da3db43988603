/*
 * Rethrows the exception being handled to sort it by type; with none active, the bare throw would
 * call std::terminate.
 */
#include "window_logic/error_text.h"

#include <exception>

std::string CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return UnknownErrorText;
  }
}
