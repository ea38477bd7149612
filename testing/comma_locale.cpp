/*
 * Builds the locale folder on first use, points the C library at it through LOCPATH and switches
 * the process locale while a scoped object lives.
 */
#include "testing/comma_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "testing/temp_dir.h"

namespace wn6::testing {

const std::filesystem::path& CommaLocaleFolder() {
  static const std::unique_ptr<TempDir> folder = [] {
    auto made = std::make_unique<TempDir>("wn6-locale");
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (*made / kCommaLocale).string() + "' >/dev/null 2>&1";
    std::system(command.c_str());
    return made;
  }();
  static const std::filesystem::path none;
  // Checked on each call, not only the first, so every test that asks for the locale fails when
  // the folder is missing.
  if (!std::filesystem::is_directory(*folder / kCommaLocale)) {
    ADD_FAILURE() << "localedef could not make " << kCommaLocale
                  << " (the \"locales\" package; scripts/setup.sh installs it)";
    return none;
  }
  return folder->path();
}

ScopedCommaLocale::ScopedCommaLocale() {
  // LOCPATH has to be set first, because setlocale looks there.
  setenv("LOCPATH", CommaLocaleFolder().c_str(), 1);
  if (std::setlocale(LC_ALL, kCommaLocale) == nullptr) {
    ADD_FAILURE() << "no locale " << kCommaLocale;
  }
}

ScopedCommaLocale::~ScopedCommaLocale() {
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

}  // namespace wn6::testing
