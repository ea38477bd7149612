#pragma once

// A locale that writes numbers with a decimal comma, as a German user's does: the launcher's
// start-up takes the user's locale (Qt does), and the C library's number formatting follows
// it. Made once per test process with localedef from the "locales" package into a folder of
// its own, so the machine need not have it generated; a process uses it with LOCPATH set to
// the folder.

#include <filesystem>

namespace wn6::testing {

inline constexpr char kCommaLocale[] = "de_DE.UTF-8";

// The folder holding kCommaLocale; fails the test (and returns an empty path) when localedef
// could not make it.
const std::filesystem::path& CommaLocaleFolder();

// Sets every category of the process's locale to kCommaLocale for one test and puts "C" back.
class ScopedCommaLocale {
 public:
  ScopedCommaLocale();
  ~ScopedCommaLocale();
  ScopedCommaLocale(const ScopedCommaLocale&) = delete;
  ScopedCommaLocale& operator=(const ScopedCommaLocale&) = delete;
};

}  // namespace wn6::testing
