#include "update/base/errno_text.h"

#include <string.h>

namespace wn6::update {

namespace {

// strerror_r comes in two forms. GNU's returns the text, which may not be in the buffer;
// POSIX's returns 0 or an error number and writes the text into the buffer. The overload
// that matches the declaration in use picks the text out.
[[maybe_unused]] const char* TextOf(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* TextOf(int posix_result, const char* buffer) {
  return posix_result == 0 ? buffer : nullptr;
}

// The errno numbers with this module's text; conditions are those of the generic category,
// so a code still compares equal to std::errc.
class ErrnoCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "generic"; }
  std::string message(int error) const override { return ErrnoText(error); }
  std::error_condition default_error_condition(int error) const noexcept override {
    return std::error_condition(error, std::generic_category());
  }
};

const ErrnoCategory& TheErrnoCategory() {
  static const ErrnoCategory category;
  return category;
}

}  // namespace

std::string ErrnoText(int error) {
  char buffer[256] = "";
  const char* text = TextOf(strerror_r(error, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(error);
  return text;
}

std::system_error ErrnoError(int error, const std::string& what) {
  return std::system_error(error, TheErrnoCategory(), what);
}

}  // namespace wn6::update
