// wn6_install_limit: what a fresh install of a release costs this machine when nothing but the
// install's own work is done. The channel's packs are read into the page cache once; then,
// on every core and largest file first, each frame is decoded with libzstd's streaming API,
// its output hashed with OpenSSL's SHA-256 and checked against the manifest, and written the
// way the install must write: a ".wn6tmp" twin created fresh in its folder held open from the
// game root (openat, O_EXCL | O_NOFOLLOW, the whole size reserved), moved over its name in
// that same folder, and the root's volume flushed with syncfs before the state could record
// the files (every 5 seconds and at the end, as the install saves). No range jobs, no
// progress, no retries, no state: the install benchmark divides the install's time by this
// one, so the ratio is the launcher's overhead alone. Best of --runs; one JSON line.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"
#include "update/base/unique_fd.h"
#include "update/engine/manifest_decoder.h"
#include "update/format/json_writer.h"
#include "update/format/release_rules.h"
#include "update/format/update_json.h"

namespace {

using namespace wn6::update;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUsage =
    R"(usage: wn6_install_limit --channel CHANNEL_FOLDER --folder GAME_FOLDER [options]

Installs the current release of a channel folder (made by wn6-build-channel) into
GAME_FOLDER with nothing but the install's own work, on every core, and prints one JSON
line: the best time of the runs, every run's time, the files, frames and bytes, the
workers and the peak memory in MiB. GAME_FOLDER is deleted before every run.

Options:
  --channel-name NAME  the release channel (default: live)
  --runs N             runs; the best one counts (default: 3)
  --workers N          threads (default: one per core)
)";

constexpr std::size_t kOutBuffer = 1 << 20;
constexpr auto kFlushInterval = std::chrono::seconds(5);
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "wn6_install_limit: %s\n\n%.*s", problem.c_str(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

[[noreturn]] void Fail(const std::string& what, int error = errno) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

struct Arguments {
  std::filesystem::path channel;
  std::filesystem::path folder;
  std::string channel_name = "live";
  int runs = 3;
  int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) Usage("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--channel") {
      args.channel = value;
    } else if (flag == "--folder") {
      args.folder = value;
    } else if (flag == "--channel-name") {
      args.channel_name = value;
    } else if (flag == "--runs") {
      args.runs = std::atoi(value.c_str());
      if (args.runs < 1) Usage("--runs must be at least 1");
    } else if (flag == "--workers") {
      args.workers = std::atoi(value.c_str());
      if (args.workers < 1) Usage("--workers must be at least 1");
    } else {
      Usage("unknown option " + flag);
    }
  }
  if (args.channel.empty()) Usage("--channel is required");
  if (args.folder.empty()) Usage("--folder is required");
  return args;
}

// A pack mapped whole; its pages stay in the page cache and in this process's tables for
// every run.
class MappedPack {
 public:
  explicit MappedPack(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0) Fail("cannot open '" + path.string() + "'");
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) return;
    void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Get(), 0);
    if (at == MAP_FAILED) Fail("cannot map '" + path.string() + "'");
    data_ = static_cast<const char*>(at);
  }
  MappedPack(const MappedPack&) = delete;
  MappedPack& operator=(const MappedPack&) = delete;
  ~MappedPack() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }

  std::string_view Bytes(std::int64_t offset, std::int64_t length) const {
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset + length) > size_) {
      throw std::runtime_error("a frame lies outside its pack");
    }
    return {data_ + offset, static_cast<std::size_t>(length)};
  }
  std::size_t Size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// One zstd frame of a pack and the files it decodes to (equal contents share a frame).
struct LimitFrame {
  const MappedPack* pack = nullptr;
  std::int64_t offset = 0;
  std::int64_t csize = 0;
  std::vector<const FileEntry*> files;
};

struct Release {
  ReleaseManifest manifest;
  std::map<std::string, std::unique_ptr<MappedPack>> packs;
  std::vector<LimitFrame> frames;  // largest decoded size first
  std::vector<const FileEntry*> empty_files;
  std::int64_t decoded_bytes = 0;
  std::int64_t pack_bytes = 0;
};

Release LoadRelease(const Arguments& args) {
  Release release;
  const ReleasePointer pointer = UpdateJson::ParseReleasePointer(
      wn6::testing::ReadFile(args.channel / "channels" / args.channel_name / "release.json"));
  if (!pointer.manifest) throw std::runtime_error("the release names no manifest");
  release.manifest = UpdateJson::ParseManifest(
      DecodeManifest(wn6::testing::ReadFile(args.channel / pointer.manifest->path)));

  std::map<std::pair<std::string, std::int64_t>, std::size_t> frame_at;
  for (const FileEntry& file : release.manifest.files) {
    ReleaseRules::CheckPath(file.path);
    if (file.size == 0 || !file.pack || file.pack->empty()) {
      release.empty_files.push_back(&file);
      continue;
    }
    auto& pack = release.packs[*file.pack];
    if (!pack) {
      pack = std::make_unique<MappedPack>(args.channel / "packs" / (*file.pack + ".pack"));
      release.pack_bytes += static_cast<std::int64_t>(pack->Size());
    }
    auto [at, fresh] = frame_at.try_emplace({*file.pack, file.offset}, release.frames.size());
    if (fresh) release.frames.push_back({pack.get(), file.offset, file.csize, {}});
    release.frames[at->second].files.push_back(&file);
    release.decoded_bytes += file.size;
  }
  std::stable_sort(release.frames.begin(), release.frames.end(),
                   [](const LimitFrame& a, const LimitFrame& b) {
                     return a.files.front()->size > b.files.front()->size;
                   });
  return release;
}

std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The game's folders, each opened (and created when missing) from its parent without
// following a link, and held open for the rest of the run.
class HeldFolders {
 public:
  explicit HeldFolders(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) Fail("cannot open '" + root.string() + "'");
    folders_.emplace(std::string(), std::move(fd));
  }

  int Root() { return Get(""); }

  int Get(std::string_view folder) {
    std::lock_guard lock(mutex_);
    return GetLocked(std::string(folder));
  }

 private:
  int GetLocked(const std::string& folder) {
    if (auto it = folders_.find(folder); it != folders_.end()) return it->second.Get();
    const int parent = GetLocked(std::string(FolderOf(folder)));
    const std::string name = NameOf(folder);
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(parent, name.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(parent, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
        Fail("cannot create folder '" + folder + "'");
      }
      fd = ::openat(parent, name.c_str(), kFlags);
    }
    if (fd < 0) Fail("cannot open folder '" + folder + "'");
    return folders_.emplace(folder, UniqueFd(fd)).first->second.Get();
  }

  std::mutex mutex_;  // guards folders_
  std::unordered_map<std::string, UniqueFd> folders_;
};

// A fresh twin: whatever sits at its name goes first, then an exclusive create that never
// follows a link, with the file's size reserved.
UniqueFd CreateTwin(int folder, const std::string& twin, std::int64_t size) {
  if (::unlinkat(folder, twin.c_str(), 0) != 0 && errno != ENOENT) Fail("cannot clear " + twin);
  UniqueFd fd(::openat(folder, twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       kFileMode));
  if (!fd) Fail("cannot create " + twin);
  if (size > 0 && ::fallocate(fd.Get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP) {
    Fail("cannot reserve " + twin);
  }
  return fd;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void MoveIntoPlace(int folder, const std::string& twin, const std::string& name) {
  if (::renameat(folder, twin.c_str(), folder, name.c_str()) != 0) Fail("cannot move " + name);
}

std::string Hex(const unsigned char* digest, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 15];
  }
  return text;
}

// What one thread keeps from frame to frame.
class Worker {
 public:
  Worker()
      : zstd_(ZSTD_createDCtx(), ZSTD_freeDCtx),
        sha_(EVP_MD_CTX_new(), EVP_MD_CTX_free),
        out_(std::make_unique_for_overwrite<char[]>(kOutBuffer)) {
    if (!zstd_ || !sha_) throw std::runtime_error("out of memory");
  }

  void Install(HeldFolders& folders, const LimitFrame& frame) {
    const FileEntry& primary = *frame.files.front();
    const int folder = folders.Get(FolderOf(primary.path));
    const std::string name = NameOf(primary.path);
    const std::string twin = name + ".wn6tmp";
    {
      const UniqueFd file = CreateTwin(folder, twin, primary.size);
      const std::string digest =
          Decode(frame.pack->Bytes(frame.offset, frame.csize), file.Get(), primary.size);
      if (digest != primary.sha256) {
        throw std::runtime_error("'" + primary.path + "' does not match its sha256");
      }
    }
    MoveIntoPlace(folder, twin, name);
    for (std::size_t i = 1; i < frame.files.size(); ++i)
      CopyInstalled(folders, folder, name, *frame.files[i]);
  }

 private:
  // The frame's bytes into `fd`, hashed on the way; returns the hex digest.
  std::string Decode(std::string_view compressed, int fd, std::int64_t expected) {
    ZSTD_DCtx_reset(zstd_.get(), ZSTD_reset_session_only);
    EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    std::int64_t total = 0;
    std::size_t pending = 1;
    while (in.pos < in.size || pending != 0) {
      ZSTD_outBuffer out{out_.get(), kOutBuffer, 0};
      pending = ZSTD_decompressStream(zstd_.get(), &out, &in);
      if (ZSTD_isError(pending)) throw std::runtime_error(ZSTD_getErrorName(pending));
      if (out.pos == 0 && in.pos == in.size && pending != 0) {
        throw std::runtime_error("a frame ends early");
      }
      EVP_DigestUpdate(sha_.get(), out_.get(), out.pos);
      WriteAll(fd, out_.get(), out.pos);
      total += static_cast<std::int64_t>(out.pos);
    }
    if (total != expected) throw std::runtime_error("a frame decodes to another size");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(sha_.get(), digest, &size);
    return Hex(digest, size);
  }

  // A file of the same content as the installed `from`: copied, not decoded again.
  static void CopyInstalled(HeldFolders& folders, int from_folder, const std::string& from,
                            const FileEntry& file) {
    const int folder = folders.Get(FolderOf(file.path));
    const std::string name = NameOf(file.path);
    const std::string twin = name + ".wn6tmp";
    {
      const UniqueFd source(::openat(from_folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (!source) Fail("cannot read " + from);
      const UniqueFd target = CreateTwin(folder, twin, file.size);
      std::int64_t left = file.size;
      while (left > 0) {
        const ssize_t n = ::copy_file_range(source.Get(), nullptr, target.Get(), nullptr,
                                            static_cast<std::size_t>(left), 0);
        if (n <= 0) Fail("cannot copy " + from, n == 0 ? EIO : errno);
        left -= n;
      }
    }
    MoveIntoPlace(folder, twin, name);
  }

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> zstd_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha_;
  std::unique_ptr<char[]> out_;
};

// The install's durability rule: the root's volume reaches the disk before a state that
// records the files is written; the install saves at most every 5 seconds and at the end.
class VolumeFlush {
 public:
  explicit VolumeFlush(int root) : root_(root), last_(Clock::now()) {}

  void Throttled() {
    std::lock_guard lock(mutex_);
    if (Clock::now() - last_ >= kFlushInterval) FlushLocked();
  }
  void Now() {
    std::lock_guard lock(mutex_);
    FlushLocked();
  }

 private:
  void FlushLocked() {
    if (::syncfs(root_) != 0) Fail("cannot flush the game's volume");
    last_ = Clock::now();
  }

  const int root_;
  std::mutex mutex_;  // guards last_ and serializes the flushes, as the client lock does
  Clock::time_point last_;
};

void InstallEmpty(HeldFolders& folders, const FileEntry& file) {
  const int folder = folders.Get(FolderOf(file.path));
  const std::string name = NameOf(file.path);
  CreateTwin(folder, name + ".wn6tmp", 0);
  MoveIntoPlace(folder, name + ".wn6tmp", name);
}

// One fresh install; returns its seconds.
double InstallOnce(const Release& release, const std::filesystem::path& root, int workers) {
  const auto started = Clock::now();
  HeldFolders folders(root);
  VolumeFlush flush(folders.Root());
  flush.Now();  // the install's first save, before anything is written
  for (const FileEntry* file : release.empty_files) InstallEmpty(folders, *file);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::vector<std::jthread> threads;
  for (int t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      try {
        Worker worker;
        for (std::size_t i = next++; i < release.frames.size() && !failed; i = next++) {
          worker.Install(folders, release.frames[i]);
          flush.Throttled();
        }
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
        failed = true;
      }
    });
  }
  threads.clear();  // joins
  if (failure) std::rethrow_exception(failure);
  flush.Now();
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double PeakMemoryMiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  try {
    const Release release = LoadRelease(args);
    std::vector<double> runs;
    for (int run = 0; run < args.runs; ++run) {
      // Nothing of the run before may still be on its way to the disk.
      std::filesystem::remove_all(args.folder);
      ::sync();
      runs.push_back(InstallOnce(release, args.folder, args.workers));
    }

    JsonWriter out;
    out.BeginObject().Key("result").String("ok");
    out.Key("seconds").Double(*std::min_element(runs.begin(), runs.end()));
    out.Key("runs").BeginArray();
    for (double seconds : runs) out.Double(seconds);
    out.EndArray();
    out.Key("files").Int(static_cast<std::int64_t>(release.manifest.files.size()));
    out.Key("frames").Int(static_cast<std::int64_t>(release.frames.size()));
    out.Key("bytes").Int(release.decoded_bytes);
    out.Key("pack_bytes").Int(release.pack_bytes);
    out.Key("workers").Int(args.workers);
    out.Key("peak_memory_mib").Double(PeakMemoryMiB());
    out.EndObject();
    std::printf("%s\n", out.Take().c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wn6_install_limit: %s\n", e.what());
    return 1;
  }
}
