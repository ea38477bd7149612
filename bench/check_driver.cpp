// Driver of bench/check_bench.sh: makes a game folder, publishes it as a release channel and
// runs the release check over it, so the script can time the check as a whole program next
// to its peers.
//
//   check_driver make <folder> <total MiB> <files>   pseudo-random files in nested folders
//   check_driver publish <folder> <mirror>           channel of the folder, key in <mirror>
//   check_driver check <folder> <mirror> [cold]      one check; "cold" drops the state first
//
// "check" prints "<milliseconds of the check> <files hashed> <bytes hashed>" on stdout.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "publish/channel_builder.h"
#include "publish/signing_key.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/engine/update_client.h"
#include "update/folder/install_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace wn6;

// Sizes for `count` files adding up to `total` bytes, skewed the way game folders are: a
// few large archives, more medium files and many small ones.
std::vector<std::int64_t> FileSizes(std::int64_t total, int count) {
  const int large = std::max(1, count / 100);
  const int medium = std::max(1, count / 10);
  const int small = std::max(1, count - large - medium);
  const std::int64_t large_bytes = total * 3 / 10 / large;
  const std::int64_t medium_bytes = total * 35 / 100 / medium;
  const std::int64_t small_bytes = (total - large_bytes * large - medium_bytes * medium) / small;
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < large; ++i) sizes.push_back(large_bytes);
  for (int i = 0; i < medium; ++i) sizes.push_back(medium_bytes);
  // Small files vary around their mean so not every read is the same length.
  for (int i = 0; i < small; ++i) sizes.push_back(small_bytes / 2 + (small_bytes * (i % 11)) / 10);
  return sizes;
}

// Incompressible content, made faster than the disk takes it.
void WritePseudoRandom(const fs::path& file, std::int64_t size, std::uint64_t seed) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  while (size > 0) {
    for (auto& word : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
    }
    const std::int64_t n =
        std::min<std::int64_t>(size, static_cast<std::int64_t>(block.size() * sizeof(block[0])));
    out.write(reinterpret_cast<const char*>(block.data()), n);
    size -= n;
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

int Make(const fs::path& folder, std::int64_t total_mib, int count) {
  const std::vector<std::int64_t> sizes = FileSizes(total_mib << 20, count);
  std::vector<std::thread> workers;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (std::size_t i = t; i < sizes.size(); i += threads) {
        const fs::path file = folder / ("pack" + std::to_string(i % 16)) /
                              ("sub" + std::to_string(i % 5)) /
                              ("file" + std::to_string(i) + ".bin");
        WritePseudoRandom(file, sizes[i], i + 1);
      }
    });
  }
  for (auto& w : workers) w.join();
  return 0;
}

int Publish(const fs::path& folder, const fs::path& mirror) {
  const publish::SigningKey key = publish::SigningKey::Generate();
  publish::ChannelOptions options;
  options.release_id = "bench";
  options.zstd_level = 1;
  options.zstd_workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  options.pack_count = 8;
  publish::BuildChannel(
      publish::FilesOfFolder(folder), options,
      [&](std::string_view document) { return key.SignatureFile(document); }, mirror);
  std::ofstream(mirror / "launcher_key.pem") << key.PublicPem();
  return 0;
}

int Check(const fs::path& folder, const fs::path& mirror, bool cold) {
  if (cold) fs::remove(update::InstallFolder(folder).StatePath());
  update::UpdateClientSettings settings;
  settings.install_root = folder.string();
  settings.base_urls = {update::Uri::FromLocalPath(mirror)};
  settings.launcher_key_pem = testing::ReadFile(mirror / "launcher_key.pem");
  update::UpdateProgress hashing;
  settings.progress = [&](const update::UpdateProgress& p) {
    if (p.phase == update::UpdatePhase::Verifying) hashing = p;  // phase changes only
  };
  settings.progress_interval = std::chrono::hours(1);
  update::UpdateClientOptions options(std::move(settings));
  update::UpdateClient client(options);
  const auto start = std::chrono::steady_clock::now();
  const update::UpdateCheck check = client.Check({});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (!check.to_download.empty()) {
    std::cerr << check.to_download.size() << " files to fetch: the folder is not installed\n";
    return 1;
  }
  std::cout << std::chrono::duration<double, std::milli>(elapsed).count() << ' '
            << hashing.files_total << ' ' << hashing.bytes_total << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 4 && args[0] == "make") {
      return Make(args[1], std::stoll(args[2]), std::stoi(args[3]));
    }
    if (args.size() == 3 && args[0] == "publish") return Publish(args[1], args[2]);
    if ((args.size() == 3 || args.size() == 4) && args[0] == "check") {
      return Check(args[1], args[2], args.size() == 4 && args[3] == "cold");
    }
  } catch (const std::exception& e) {
    std::cerr << update::TypeNameOf(e) << ": " << e.what() << '\n';
    return 1;
  }
  std::cerr << "usage: check_driver make <folder> <MiB> <files> | publish <folder> <mirror> | "
               "check <folder> <mirror> [cold]\n";
  return 2;
}
