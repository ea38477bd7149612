// wn6-build-channel: publishes a release channel the way the release pipeline does (packs of
// zstd frames, the compressed manifest, the signed release pointer), from a game folder or
// from a synthetic one it makes itself. The demo and the install benchmark use it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "publish/channel_builder.h"
#include "publish/file_io.h"
#include "publish/signing_key.h"

namespace {

namespace fs = std::filesystem;
using wn6::publish::ChannelOptions;

constexpr std::string_view kUsage =
    "usage:\n"
    "  wn6-build-channel synth OUT_FOLDER --bytes SIZE [--files N] [--seed N]\n"
    "      Writes a synthetic game folder: about N files (default 1000) of mixed sizes\n"
    "      summing to SIZE bytes (suffixes k, m, g: binary units), part random and part\n"
    "      compressible, with nested folders, a few empty and a few duplicate files and\n"
    "      \"wn6.exe\" at the top. The same seed always gives the same folder.\n"
    "  wn6-build-channel build GAME_FOLDER CHANNEL_FOLDER --key PRIVATE.pem [options]\n"
    "      Publishes every file below GAME_FOLDER as one release into CHANNEL_FOLDER:\n"
    "      channels/<channel>/release.json(.sig), manifests/<id>.json.zst, packs/*.pack.\n"
    "      --channel NAME        release channel (default live)\n"
    "      --release-id ID       release id (default r1)\n"
    "      --sequence N          release sequence (default 1)\n"
    "      --packs N             spread the files over N packs (default 1)\n"
    "      --max-pack-bytes SIZE close a pack once it holds SIZE bytes (default: no limit)\n"
    "      --level N             zstd level (default 3)\n"
    "      --workers N           zstd worker threads per frame (default 0: none)\n"
    "      --remove PATH         a release path the release deletes (repeatable)\n"
    "  Make a key pair with wn6-keygen; hand the public one to the launcher.\n";

// Ends the process with status 2 through std::exit, which unwinds nothing, so the catch in main
// never sees a usage error. Callers rely on it not returning.
[[noreturn]] void Usage(const std::string& problem) {
  // A string_view promises no terminating zero, so the text is printed with its explicit length.
  std::fprintf(stderr, "wn6-build-channel: %s\n%.*s", problem.c_str(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

// Reads a whole number with an optional binary suffix: "64k" sets unit to 1024, loses its last
// character and gives 64 * 1024 = 65536. Counts, levels and seeds are parsed here as well, so
// "--files 2k" means 2048 files.
std::int64_t ParseSize(std::string_view text) {
  if (text.empty()) Usage("empty size");
  std::int64_t unit = 1;
  switch (text.back()) {
    case 'k':
    case 'K':
      unit = 1024;
      break;
    case 'm':
    case 'M':
      unit = 1024 * 1024;
      break;
    case 'g':
    case 'G':
      unit = 1024LL * 1024 * 1024;
      break;
    default:
      break;
  }
  if (unit != 1) text.remove_suffix(1);
  std::size_t used = 0;
  const std::string digits(text);
  std::int64_t value = 0;
  try {
    // stoll throws on text without a leading number, such as the "" left over from "k", and on
    // values beyond 64 bits. It stops quietly at the first other character, so "12x" parses as 12
    // with used = 2.
    value = std::stoll(digits, &used);
  } catch (const std::exception&) {
    Usage("not a size: '" + digits + "'");
  }
  // Comparing used with the full length rejects trailing characters such as the "x" of "12x".
  if (used != digits.size() || value < 0) Usage("not a size: '" + digits + "'");
  return value * unit;
}

// splitmix64: fast, and the same sequence for a seed on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    // The step is odd, so the state runs through all 2^64 values before it repeats. The lines
    // below mix only the returned value and leave state_ alone.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53: the result
  // is at least 0 and below 1.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// Content in 64 KiB blocks: some random (like already-compressed assets), some made of
// words from a small vocabulary (like scripts and tables), so frames decode at a realistic
// mix of speeds.
void WriteContent(const fs::path& path, std::int64_t size, Random& random) {
  static constexpr std::string_view kWords[] = {
      "texture ", "mesh ", "sound ", "quest ", "0.25 ", "1024 ", "true ",  "spawn ",
      "npc_",     "item ", "{",      "}\n",    "level", "=",     "\"id\"", "map "};
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  // Each round writes one block of at most 64 KiB; a size of 0 skips the loop and leaves an empty
  // file.
  for (std::int64_t left = size; left > 0;) {
    const auto length = static_cast<std::size_t>(std::min<std::int64_t>(left, 64 * 1024));
    block.clear();
    // One draw decides the kind of the whole block. Every draw moves the shared generator on, so
    // changing the number or order of draws changes all content after it for the same seed.
    if (random.Next() % 2 == 0) {
      while (block.size() < length) {
        const std::uint64_t bits = random.Next();
        block.append(reinterpret_cast<const char*>(&bits), sizeof bits);
      }
    } else {
      while (block.size() < length) block += kWords[random.Next() % std::size(kWords)];
    }
    // The block may overshoot by part of a number or word, so only `length` bytes are written.
    out.write(block.data(), static_cast<std::streamsize>(length));
    left -= static_cast<std::int64_t>(length);
  }
  // A failed open or write leaves the stream in a failed state, so this one check covers the
  // writes made so far.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int Synthesize(const fs::path& out, std::int64_t bytes, int files, std::uint64_t seed) {
  // With 4 files, index 0 is wn6.exe, index 1 becomes empty and index 3 takes the remainders, so
  // these roles never fall on the same file.
  if (files < 4) Usage("--files must be at least 4");
  Random random(seed);
  // Sizes spread log-uniformly from 1 KiB to 64 MiB, then scaled to the total.
  std::vector<double> weights(static_cast<std::size_t>(files));
  double sum = 0;
  for (double& w : weights) {
    // Drawing evenly between the logarithms makes each doubling of size equally likely: a draw of
    // 0.5 gives 256 KiB, the geometric middle of 1 KiB and 64 MiB.
    w = std::exp(std::log(1024.0) +
                 random.Unit() * (std::log(64.0 * 1024 * 1024) - std::log(1024.0)));
    sum += w;
  }
  std::vector<std::int64_t> sizes;
  std::int64_t assigned = 0;
  for (double w : weights) {
    // The cast rounds down, so the sizes may add up to slightly less than `bytes`; the last file
    // takes the difference.
    sizes.push_back(static_cast<std::int64_t>(w / sum * static_cast<double>(bytes)));
    assigned += sizes.back();
  }
  sizes.back() += bytes - assigned;
  // A few empty files and a few copies of the first small file, as real releases have.
  const int empties = std::max(1, files / 200);
  // Emptied files hand their size to the last one, which keeps the sum of `sizes` unchanged. For
  // 1000 files, indexes 1 to 5 become empty.
  for (int i = 0; i < empties; ++i) {
    sizes.back() += sizes[static_cast<std::size_t>(1 + i)];
    sizes[static_cast<std::size_t>(1 + i)] = 0;
  }

  fs::create_directories(out);
  std::optional<fs::path> duplicate_source;
  for (int i = 0; i < files; ++i) {
    std::string name;
    if (i == 0) {
      name = "wn6.exe";
    } else {
      // The remainders by 7 and 31 spread the files over nested folders: file 40 becomes
      // data/5/9/file40.bin. The index in the name keeps the paths distinct.
      name = "data/" + std::to_string(i % 7) + "/" + std::to_string(i % 31) + "/file" +
             std::to_string(i) + ".bin";
    }
    const fs::path path = out / name;
    const std::int64_t size = sizes[static_cast<std::size_t>(i)];
    // Indexes 5, 102, 199 and so on become copies, whatever size was planned for them. Until a
    // file with content exists, as with --bytes 0, they are written normally.
    if (i % 97 == 5 && duplicate_source) {
      fs::create_directories(path.parent_path());
      fs::copy_file(*duplicate_source, path, fs::copy_options::overwrite_existing);
      continue;
    }
    WriteContent(path, size, random);
    // The first file with content serves as the source of every copy; that is wn6.exe unless its
    // own size came out as 0.
    if (!duplicate_source && size > 0) duplicate_source = path;
  }
  return 0;
}

int Build(const fs::path& game, const fs::path& channel, const std::vector<std::string>& args) {
  // Options not named on the command line keep the defaults of ChannelOptions.
  ChannelOptions options;
  std::optional<fs::path> key_file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    if (i + 1 >= args.size()) Usage("missing value after " + flag);
    // Steps over the value, so that the loop's own increment lands on the next flag. A repeated
    // flag overwrites its earlier value, except --remove, which collects them.
    const std::string& value = args[++i];
    if (flag == "--key") {
      key_file = value;
    } else if (flag == "--channel") {
      options.channel = value;
    } else if (flag == "--release-id") {
      options.release_id = value;
    } else if (flag == "--sequence") {
      options.sequence = ParseSize(value);
    } else if (flag == "--packs") {
      options.pack_count = static_cast<int>(ParseSize(value));
    } else if (flag == "--max-pack-bytes") {
      options.max_pack_bytes = ParseSize(value);
    } else if (flag == "--level") {
      options.zstd_level = static_cast<int>(ParseSize(value));
    } else if (flag == "--workers") {
      options.zstd_workers = static_cast<int>(ParseSize(value));
    } else if (flag == "--remove") {
      options.remove.push_back(value);
    } else {
      Usage("unknown option " + flag);
    }
  }
  if (!key_file) Usage("--key is required");
  const wn6::publish::SigningKey key =
      wn6::publish::SigningKey::FromPrivatePem(wn6::publish::ReadFile(*key_file));
  // The lambda holds `key` by reference, so the key must outlive this call. It lends the builder a
  // way to sign a document without handing over the key itself.
  const auto built = wn6::publish::BuildChannel(
      wn6::publish::FilesOfFolder(game), options,
      [&](std::string_view document) { return key.SignatureFile(document); }, channel);
  std::int64_t bytes = 0;
  for (const auto& pack : built.packs) bytes += pack.size;
  // The summary is a single JSON line on stdout, while errors go to stderr.
  std::printf("{\"files\":%zu,\"packs\":%zu,\"pack_bytes\":%lld,\"pointer\":\"%s\"}\n",
              built.files.size(), built.packs.size(), static_cast<long long>(bytes),
              ("channels/" + options.channel + "/release.json").c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() >= 2 && args[0] == "synth") {
      // -1 marks a missing --bytes, since ParseSize rejects a minus sign with a number; an
      // explicit 0 is accepted.
      std::int64_t bytes = -1;
      int files = 1000;
      std::uint64_t seed = 1;
      // Options come as flag and value pairs after the command and the folder, hence the start at
      // 2 and the step of 2.
      for (std::size_t i = 2; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) Usage("missing value after " + args[i]);
        if (args[i] == "--bytes") {
          bytes = ParseSize(args[i + 1]);
        } else if (args[i] == "--files") {
          files = static_cast<int>(ParseSize(args[i + 1]));
        } else if (args[i] == "--seed") {
          seed = static_cast<std::uint64_t>(ParseSize(args[i + 1]));
        } else {
          Usage("unknown option " + args[i]);
        }
      }
      if (bytes < 0) Usage("--bytes is required");
      return Synthesize(args[1], bytes, files, seed);
    }
    if (args.size() >= 3 && args[0] == "build") {
      return Build(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    }
    Usage(args.empty() ? "no command" : "unknown command '" + args[0] + "'");
  } catch (const std::exception& e) {
    // Failures while working end with status 1, usage errors with 2.
    std::fprintf(stderr, "wn6-build-channel: %s\n", e.what());
    return 1;
  }
}
