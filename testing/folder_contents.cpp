#include "testing/folder_contents.h"

#include "testing/temp_dir.h"

namespace wn6::testing {

namespace fs = std::filesystem;

std::map<std::string, std::string> FolderContents(const fs::path& root, ContentsOptions options) {
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (relative == ".hwn6") {
      it.disable_recursion_pending();
    } else if (it->is_symlink()) {
      if (options.links) entries[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      if (options.folders) entries[relative] = "/";
    } else if (it->is_regular_file()) {
      entries[relative] = ReadFile(it->path());
    }
  }
  return entries;
}

std::map<std::string, std::string> ChannelContents(const std::vector<publish::ChannelFile>& files) {
  std::map<std::string, std::string> contents;
  for (const publish::ChannelFile& f : files) contents[f.path] = f.bytes;
  return contents;
}

}  // namespace wn6::testing
