#pragma once

// Sets the process's character-type locale for one test and puts the previous one back.
// curl gives a non-ASCII host its ASCII form through libidn2 in that locale, as it does in
// the launcher, whose start-up takes the user's (UTF-8) locale.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace wn6::testing {

class ScopedCtypeLocale {
 public:
  explicit ScopedCtypeLocale(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    if (std::setlocale(LC_CTYPE, name) == nullptr) ADD_FAILURE() << "no locale " << name;
  }
  ~ScopedCtypeLocale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  ScopedCtypeLocale(const ScopedCtypeLocale&) = delete;
  ScopedCtypeLocale& operator=(const ScopedCtypeLocale&) = delete;

 private:
  std::string previous_;
};

}  // namespace wn6::testing
