// wn6_bench_driver: runs one operation of the update library against a release channel and
// prints one JSON line with what happened. The install benchmark times it next to standard
// tools; it is also the quickest way to watch the library work (see the usage text).

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/engine/update_client.h"
#include "update/format/json_writer.h"
#include "update/net/file_system_source.h"
#include "update/net/http_client_source.h"

namespace {

using namespace wn6::update;
using Clock = std::chrono::steady_clock;

// Runs one update operation and reports it as a single JSON object on stdout, whether it succeeds
// or throws. The arguments become client settings; the client reads through a byte source wrapped
// in a counter and sends its progress reports to a clock that records phase changes. The counter
// and the clock outlive the client, so both can still be read after an error has ended the
// operation. Bad arguments never get that far: they end the process with the usage text and exit
// code 2, while a failed operation gives 1.
constexpr std::string_view kUsage =
    R"(usage: wn6_bench_driver OPERATION --url CHANNEL_URL --folder GAME_FOLDER [options]

Runs one operation of the update library and prints one JSON line on stdout:
  check    compares the game folder with the channel's current release
  update   installs the release into the folder, or brings the folder up to date
  repair   like update, but hashes every file first, whatever the install state says
  adopt    finds a game client in GAME_FOLDER (itself, "Client" or
           "WN6 Asia Launcher/Client") and updates it in place

CHANNEL_URL is the mirror's base URL: http://host:port/path/ or file:///folder/.

Options:
  --url URL          a mirror; repeat it to give several, tried in order
  --folder DIR       the game folder (for adopt: the folder to search)
  --key FILE         the PEM public key that signs the channel (default: the built-in key)
  --channel NAME     the release channel (default: live)
  --parallel N       range requests at once, 1 to 16 (default: 6)
  --progress         also print the progress reports on stderr
There is no --speed-limit: the update library has no throttle of its own (the launcher
throttles the byte source it hands to the library).

The JSON line holds: the operation, "ok" or the error (kind, type, message), the release,
the files and bytes the operation reports, "bytes_fetched" (every byte read from the
mirrors, gaps between frames included), the seconds spent in each phase, the total seconds
and the peak memory in MiB.

Example, with a channel made by wn6-build-channel:
  wn6-keygen key.pem key.pub
  wn6-build-channel synth game-src --bytes 200m
  wn6-build-channel build game-src channel --key key.pem
  wn6_bench_driver update --url file://$PWD/channel/ --folder game --key key.pub --progress
)";

// Exit code 2 keeps a wrong command line apart from a failed operation, which main turns into 1.
// Nothing goes to stdout here, so a reader of the JSON sees no half line.
[[noreturn]] void Usage(const std::string& problem) {
  // A string_view carries no promise of a terminating zero, so the length goes along as the
  // precision, which printf takes as an int.
  std::fprintf(stderr, "wn6_bench_driver: %s\n\n%.*s", problem.c_str(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

// Counts every byte read through the sources it hands out.
class CountingSource final : public net::IHttpSource {
 public:
  explicit CountingSource(std::unique_ptr<net::IHttpSource> inner) : inner_(std::move(inner)) {}

  std::unique_ptr<ReadStream> OpenRead(const Uri& uri, std::optional<net::ByteRange> range,
                                       std::stop_token token) override {
    // Every stream adds to the one counter of this object, by reference, so the source must
    // outlive the streams it opens.
    return std::make_unique<Counted>(inner_->OpenRead(uri, range, std::move(token)), bytes_);
  }
  std::int64_t Bytes() const { return bytes_.load(); }

 private:
  // Pushes when the inner stream does, counting what the sink takes: the install then
  // receives as it would without the count.
  class Counted final : public ReadStream, public PushingStream {
   public:
    Counted(std::unique_ptr<ReadStream> inner, std::atomic<std::int64_t>& bytes)
        : inner_(std::move(inner)), bytes_(bytes) {}
    std::size_t Read(std::span<char> buffer, std::stop_token token) override {
      const std::size_t n = inner_->Read(buffer, std::move(token));
      // Addition on an atomic loses no count when several streams read at once. Relaxed order is
      // enough because no other data is published through the counter. A read that throws adds
      // nothing.
      bytes_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
      return n;
    }
    // The type is a PushingStream whatever it wraps, so this answer has to come from the inner
    // stream.
    bool Pushes() const override { return PusherOf(*inner_) != nullptr; }
    // Call only when Pushes() is true: the inner pusher is dereferenced without a check. The
    // counting sink lives on this call's stack, so it is valid only until PushTo returns.
    void PushTo(ByteSink& sink, std::stop_token token) override {
      CountingSink counting(sink, bytes_);
      PusherOf(*inner_)->PushTo(counting, std::move(token));
    }

   private:
    class CountingSink final : public ByteSink {
     public:
      CountingSink(ByteSink& inner, std::atomic<std::int64_t>& bytes)
          : inner_(inner), bytes_(bytes) {}
      std::size_t Take(std::span<const char> bytes, const std::function<void()>& room) override {
        // The count follows what the inner sink accepted, not what it was offered: if 4096 bytes
        // are offered and Take returns 1000, 1000 are added. The return value passes on unchanged,
        // so the pusher sees the same progress as without the wrapper.
        const std::size_t n = inner_.Take(bytes, room);
        bytes_.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
        return n;
      }

     private:
      ByteSink& inner_;
      std::atomic<std::int64_t>& bytes_;
    };

    std::unique_ptr<ReadStream> inner_;
    std::atomic<std::int64_t>& bytes_;
  };

  std::unique_ptr<net::IHttpSource> inner_;
  std::atomic<std::int64_t> bytes_{0};
};

// When each phase began, from the reports of its first moment.
class PhaseClock {
 public:
  explicit PhaseClock(bool echo) : echo_(echo), started_(Clock::now()) {}

  void OnProgress(const UpdateProgress& progress) {
    std::lock_guard lock(mutex_);
    // last_ starts empty and an empty optional differs from every phase, so the first report
    // always opens an entry. Further reports of the same phase add none.
    if (progress.phase != last_) {
      starts_.emplace_back(progress.phase, Clock::now());
      last_ = progress.phase;
    }
    // Printing under the lock keeps the echoed lines whole and in the order in which the phases
    // were recorded.
    if (echo_) std::fprintf(stderr, "%s\n", progress.ToString().c_str());
  }

  // Seconds per phase, in the order of the phases; a phase met twice (a check's two
  // Verifying steps) adds up.
  std::vector<std::pair<std::string, double>> Durations() {
    // An entry lasts until the next one starts, and the last until this call. With Verifying at 1
    // s, another phase at 3 s, Verifying again at 10 s and Done at 12 s, Verifying gets 2 + 2 = 4
    // s and the other phase 7 s. Time before the first report belongs to no phase, so the sum can
    // be less than Total().
    std::lock_guard lock(mutex_);
    std::map<UpdatePhase, double> seconds;
    const auto end = Clock::now();
    for (std::size_t i = 0; i < starts_.size(); ++i) {
      const auto until = i + 1 < starts_.size() ? starts_[i + 1].second : end;
      // Done marks the end of the phase before it; its own time is only what passes until this
      // call.
      if (starts_[i].first == UpdatePhase::Done) continue;
      seconds[starts_[i].first] += std::chrono::duration<double>(until - starts_[i].second).count();
    }
    std::vector<std::pair<std::string, double>> named;
    for (const auto& [phase, s] : seconds) named.emplace_back(ToString(phase), s);
    return named;
  }

  // Needs no lock, since started_ is const. It runs from construction, so setting up the source
  // and the client is included.
  double Total() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

 private:
  const bool echo_;
  const Clock::time_point started_;
  std::mutex mutex_;  // guards last_ and starts_
  std::optional<UpdatePhase> last_;
  std::vector<std::pair<UpdatePhase, Clock::time_point>> starts_;
};

// The high-water mark of the whole process, not of the operation alone: 204800 KiB gives 200.0.
double PeakMemoryMiB() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Without key_file, main leaves the settings' own key in place.
struct Arguments {
  std::string operation;
  std::vector<Uri> urls;
  std::string folder;
  std::optional<std::string> key_file;
  std::string channel = "live";
  int parallel = 6;
  bool progress = false;
};

Arguments Parse(int argc, char** argv) {
  Arguments args;
  if (argc < 2) Usage("no operation");
  args.operation = argv[1];
  if (args.operation == "--help" || args.operation == "-h") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    std::exit(0);
  }
  if (args.operation != "check" && args.operation != "update" && args.operation != "repair" &&
      args.operation != "adopt") {
    Usage("unknown operation '" + args.operation + "'");
  }
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--progress") {
      args.progress = true;
      continue;
    }
    // Every option except --progress takes the next argument as its value, whatever it looks like.
    // The check must come before the increment, or argv would be read past its last argument.
    if (i + 1 >= argc) Usage("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--url") {
      const std::optional<Uri> url = Uri::TryParse(value);
      if (!url) Usage("not an absolute URL: '" + value + "'");
      args.urls.push_back(*url);
    } else if (flag == "--folder") {
      args.folder = value;
    } else if (flag == "--key") {
      args.key_file = value;
    } else if (flag == "--channel") {
      args.channel = value;
    } else if (flag == "--parallel") {
      args.parallel = std::atoi(value.c_str());
      // atoi gives 0 for text without a leading number, which this range refuses as well.
      if (args.parallel < 1 || args.parallel > 16) Usage("--parallel must be 1 to 16");
    } else {
      Usage("unknown option " + flag);
    }
  }
  if (args.urls.empty()) Usage("--url is required");
  if (args.folder.empty()) Usage("--folder is required");
  return args;
}

// One URL that is not a file URL selects the HTTP source for the whole list; the file source is
// used only when all are file URLs.
std::unique_ptr<net::IHttpSource> SourceFor(const std::vector<Uri>& urls) {
  for (const Uri& url : urls) {
    if (!url.IsFile()) return std::make_unique<net::HttpClientSource>(UpdateClient::kUserAgent);
  }
  return std::make_unique<net::FileSystemSource>();
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = Parse(argc, argv);
  PhaseClock phases(args.progress);
  // Declared before the try block, so that it outlives the client, which gets only a pointer to
  // it.
  CountingSource source(SourceFor(args.urls));

  JsonWriter out;
  out.BeginObject().Key("operation").String(args.operation);
  int exit_code = 0;
  try {
    UpdateClientSettings settings;
    settings.install_root = args.folder;
    settings.channel = args.channel;
    settings.base_urls = args.urls;
    settings.download_parallelism = args.parallel;
    // Read inside the try, so an exception from reading the key is reported in the JSON like any
    // other error.
    if (args.key_file) settings.launcher_key_pem = wn6::testing::ReadFile(*args.key_file);
    settings.progress = [&phases](const UpdateProgress& p) { phases.OnProgress(p); };
    UpdateClientOptions options(std::move(settings));
    UpdateClient client(options, &source);

    if (args.operation == "check") {
      const UpdateCheck check = client.Check({});
      // Written only after Check has returned: a throw from it leaves "result" to the handler
      // below, and the key appears once.
      out.Key("result").String("ok");
      out.Key("status").String(ToString(check.status));
      out.Key("release_id").String(check.pointer.release_id);
      out.Key("files_to_download").Int(static_cast<std::int64_t>(check.to_download.size()));
      out.Key("download_bytes").Int(check.download_bytes);
      out.Key("install_bytes").Int(check.install_bytes);
      out.Key("files_to_remove").Int(static_cast<std::int64_t>(check.to_remove.size()));
    } else {
      UpdateResult result;
      if (args.operation == "update") {
        result = client.Update({});
      } else if (args.operation == "repair") {
        result = client.Repair({});
      } else {
        result = client.Adopt(args.folder, {});
        // Read back from the options after Adopt, because args.folder is only the folder that was
        // searched.
        out.Key("adopted").String(options.Snapshot().install_root);
      }
      out.Key("result").String("ok");
      out.Key("release_id").String(result.release_id);
      out.Key("sequence").Int(result.sequence);
      out.Key("files_downloaded").Int(result.files_downloaded);
      out.Key("bytes_downloaded").Int(result.bytes_downloaded);
      out.Key("files_removed").Int(result.files_removed);
    }
  } catch (const std::exception& e) {
    // No return here: the figures below are written for a failed run too, and the JSON object gets
    // closed.
    exit_code = 1;
    out.Key("result").String("error");
    // Other exceptions have no kind, so the key is then left out.
    if (auto* update_error = dynamic_cast<const UpdateException*>(&e)) {
      out.Key("kind").Int(static_cast<std::int64_t>(update_error->Kind()));
    }
    out.Key("type").String(TypeNameOf(e));
    out.Key("message").String(e.what());
  }
  // The client went out of scope with the try block, so its work no longer overlaps with this
  // reading.
  out.Key("bytes_fetched").Int(source.Bytes());
  out.Key("phases").BeginObject();
  for (const auto& [phase, seconds] : phases.Durations()) out.Key(phase).Double(seconds);
  out.EndObject();
  out.Key("seconds").Double(phases.Total());
  out.Key("peak_memory_mib").Double(PeakMemoryMiB());
  out.EndObject();
  std::printf("%s\n", out.Take().c_str());
  return exit_code;
}
