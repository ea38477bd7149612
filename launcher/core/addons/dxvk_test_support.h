#pragma once

// Fabricated graphics-layer files for the add-on tests: PE images of a chosen machine whose
// contents (and so digests) differ by a tag, and the builds made of them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "launcher/core/addons/dxvk_builds.h"
#include "launcher/core/addons/dxvk_status.h"
#include "update/crypto/sha256.h"
#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

inline void PrintTo(const DxvkStatus& status, std::ostream* out) {
  *out << status.ToString().toStdString();
}

inline constexpr std::uint16_t kX86 = 0x14C;
inline constexpr std::uint16_t kX64 = 0x8664;

// "MZ", the header offset 64 at 60, "PE\0\0" and the machine there, then `tag`.
inline std::string PeImage(std::uint16_t machine, const std::string& tag) {
  std::string bytes(64, '\0');
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[60] = 64;
  bytes += std::string("PE\0\0", 4);
  bytes += static_cast<char>(machine & 0xFF);
  bytes += static_cast<char>(machine >> 8);
  return bytes + std::string(18, '\0') + tag;
}

struct FakeBuild {
  std::string version;
  std::string d3d11;
  std::string dxgi;
};

// Three builds of their own: "3.0.2" and "1.10.3" of 64 bits, "1.7.3" of 32, and a row
// whose d3d11.dll digest is not known.
inline const FakeBuild kBuild302{"3.0.2", PeImage(kX64, "d3d11 3.0.2"),
                                 PeImage(kX64, "dxgi 3.0.2")};
inline const FakeBuild kBuild1103{"1.10.3", PeImage(kX64, "d3d11 1.10.3"),
                                  PeImage(kX64, "dxgi 1.10.3")};
inline const FakeBuild kBuild173x32{"1.7.3", PeImage(kX86, "d3d11 1.7.3"),
                                    PeImage(kX86, "dxgi 1.7.3")};

inline std::vector<BuiltinBuild> FakeBuiltinBuilds() {
  using update::Sha256Hex;
  return {
      {"3.0.2", "x64", Sha256Hex(kBuild302.d3d11), Sha256Hex(kBuild302.dxgi)},
      {"1.10.3", "x64", Sha256Hex(kBuild1103.d3d11), Sha256Hex(kBuild1103.dxgi)},
      {"1.7.3", "x32", Sha256Hex(kBuild173x32.d3d11), Sha256Hex(kBuild173x32.dxgi)},
      {"9.9.9", "x64", "", Sha256Hex(kBuild302.dxgi)},
  };
}

// An index entry of `build` as published under "addons/gfx/<version text>/".
inline update::AddonVersion VersionOf(const FakeBuild& build, const std::string& version_text) {
  auto file = [&](const std::string& name, const std::string& bytes) {
    return update::AddonFile{name, "addons/gfx/" + version_text + "/" + name,
                             static_cast<std::int64_t>(bytes.size()), update::Sha256Hex(bytes)};
  };
  update::AddonVersion version;
  version.version = version_text;
  version.files = {file("d3d11.dll", build.d3d11), file("dxgi.dll", build.dxgi)};
  return version;
}

inline update::AddonIndex IndexOf(std::vector<update::AddonVersion> versions) {
  update::AddonIndex index;
  index.addons.push_back(update::Addon{"gfx", "Graphics", std::move(versions), std::nullopt});
  return index;
}

// The signed index document "addons/gfx.json" listing `versions` of the add-on "gfx".
inline std::string AddonIndexJson(const std::vector<update::AddonVersion>& versions) {
  auto file_json = [](const update::AddonFile& file) {
    return R"({"name":")" + file.name + R"(","path":")" + file.path + R"(","size":)" +
           std::to_string(file.size) + R"(,"sha256":")" + file.sha256 + R"("})";
  };
  std::string listed;
  for (const update::AddonVersion& version : versions) {
    if (!listed.empty()) listed += ",";
    listed +=
        R"({"version":")" + version.version + R"(","label":")" + version.label + R"(","files":[)";
    for (std::size_t i = 0; i < version.files.size(); ++i) {
      listed += (i ? "," : "") + file_json(version.files[i]);
    }
    listed += "]}";
  }
  return R"({"schema":"wn6kinfolk-addons/1","key_id":"wn6kinfolk-2026-10","published_utc":"",)"
         R"("addons":[{"id":"gfx","name":"Graphics","versions":[)" +
         listed + "]}]}";
}

// Runs `sleep` with `path` open on its descriptor 3 until it is ended: another program
// holding a graphics file open.
class FileHolder {
 public:
  explicit FileHolder(const std::filesystem::path& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 3, path.c_str(), O_RDONLY, 0);
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~FileHolder() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;
  bool Holds(const std::filesystem::path& path) const {
    std::error_code error;
    return std::filesystem::equivalent(
        std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/3", error), path,
        error);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace wn6::launcher::addons
