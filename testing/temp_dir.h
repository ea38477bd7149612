#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "publish/file_io.h"

namespace wn6::testing {

// A fresh folder under the system temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "wn6-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Tests read and write their files with the publisher's helpers.
using publish::ReadFile;
using publish::WriteFile;

}  // namespace wn6::testing
