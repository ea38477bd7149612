#pragma once

// What a game folder holds, as the update client's tests compare it: relative paths ("/"
// between folders) to contents, the install state folder ".hwn6" left out.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/channel_builder.h"

namespace wn6::testing {

struct ContentsOptions {
  bool folders = false;  // folders as "/"
  bool links = false;    // links as "-> <target>"; otherwise they are left out
};

// Every file below `root` with its bytes; none when `root` does not exist.
std::map<std::string, std::string> FolderContents(const std::filesystem::path& root,
                                                  ContentsOptions options = {});

// The same map for the files a release publishes.
std::map<std::string, std::string> ChannelContents(const std::vector<publish::ChannelFile>& files);

}  // namespace wn6::testing
