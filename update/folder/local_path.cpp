#include "update/folder/local_path.h"

#include <string>

namespace wn6::update {

std::filesystem::path FullLocalPath(const std::filesystem::path& path) {
  return std::filesystem::absolute(path).lexically_normal();
}

bool LocalPathsEqual(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native();
}

bool IsBelowLocalFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::string prefix = folder.native();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  const std::string& text = path.native();
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace wn6::update
