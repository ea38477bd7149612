#pragma once

#include <filesystem>
#include <string>
#include <string_view>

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

// Writes bytes to a file, creating its folders.
void WriteFile(const std::filesystem::path& file, std::string_view bytes);

// Reads a whole file; throws std::runtime_error when it cannot.
std::string ReadFile(const std::filesystem::path& file);

}  // namespace wn6::testing
