// wn6_throttle_driver: installs a release into an empty folder once, either through the
// launcher's game updater with a speed limit (its ThrottledSource in the byte path) or
// through a bare update client over the same kind of HTTP source, and prints one JSON line:
// the bytes downloaded, the seconds of the download phase and the rate they give. The
// throttle benchmark compares these with the set limit and with each other.
//
//   wn6_throttle_driver --url http://127.0.0.1:8080/ --folder game --key key.pub --limit 16m
//   wn6_throttle_driver --url http://127.0.0.1:8080/ --folder game --key key.pub --bare

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/updater/engine_game_updater.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/engine/update_client.h"
#include "update/format/json_writer.h"
#include "update/net/http_client_source.h"

namespace {

using namespace wn6;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr,
               "wn6_throttle_driver: %s\n\nusage: wn6_throttle_driver --url CHANNEL_URL "
               "--folder EMPTY_FOLDER --key PUBLIC.pem [--limit BYTES_PER_SECOND[k|m]] "
               "[--parallel N] [--bare]\n",
               problem.c_str());
  std::exit(2);
}

struct Arguments {
  std::optional<update::Uri> url;
  std::string folder;
  std::string key_file;
  std::int64_t limit = 0;
  int parallel = 6;
  bool bare = false;
};

std::int64_t ParseRate(const std::string& text) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  const std::string unit = end;
  if (unit.empty()) return n;
  if (unit == "k" || unit == "K") return n << 10;
  if (unit == "m" || unit == "M") return n << 20;
  Usage("bad rate '" + text + "'");
}

Arguments Parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--bare") {
      args.bare = true;
      continue;
    }
    if (i + 1 >= argc) Usage("missing value after " + flag);
    const std::string value = argv[++i];
    if (flag == "--url") {
      const std::optional<update::Uri> url = update::Uri::TryParse(value);
      if (!url) Usage("not an absolute URL: '" + value + "'");
      args.url = *url;
    } else if (flag == "--folder") {
      args.folder = value;
    } else if (flag == "--key") {
      args.key_file = value;
    } else if (flag == "--limit") {
      args.limit = ParseRate(value);
    } else if (flag == "--parallel") {
      args.parallel = std::atoi(value.c_str());
    } else {
      Usage("unknown option " + flag);
    }
  }
  if (!args.url || args.folder.empty() || args.key_file.empty()) {
    Usage("--url, --folder and --key are required");
  }
  return args;
}

// The download phase's span, from the library's own reports: the first report of the phase
// to the first report of a later one.
class DownloadClock {
 public:
  void OnProgress(const update::UpdateProgress& progress) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (progress.phase == update::UpdatePhase::Downloading) {
      if (!begin_) begin_ = now;
    } else if (begin_ && !end_) {
      end_ = now;
    }
  }
  double Seconds() {
    std::lock_guard lock(mutex_);
    if (!begin_ || !end_) return 0;
    return std::chrono::duration<double>(*end_ - *begin_).count();
  }

 private:
  std::mutex mutex_;
  std::optional<Clock::time_point> begin_;
  std::optional<Clock::time_point> end_;
};

class LastReport final : public launcher::async::IProgress<launcher::updater::UpdateProgress> {
 public:
  void Report(const launcher::updater::UpdateProgress& value) override {
    std::lock_guard lock(mutex_);
    last_ = value;
  }
  std::int64_t BytesDone() {
    std::lock_guard lock(mutex_);
    return last_.bytes_done;
  }

 private:
  std::mutex mutex_;
  launcher::updater::UpdateProgress last_;
};

// Through the launcher: EngineGameUpdater with the limit. Returns the bytes downloaded.
std::int64_t InstallThroughLauncher(const Arguments& args, update::net::IHttpSource& source,
                                    const std::string& key, DownloadClock& clock) {
  launcher::updater::EngineGameUpdater updater(
      {*args.url}, source, update::SemVersion(1, 0, 0), [&](update::UpdateClientOptions& options) {
        options.Edit([&](update::UpdateClientSettings& s) {
          s.launcher_key_pem = key;
          s.progress = [inner = s.progress, &clock](const update::UpdateProgress& p) {
            clock.OnProgress(p);
            inner(p);
          };
        });
      });
  auto progress = std::make_shared<LastReport>();
  launcher::async::SingleThreadPump::Run([&] {
    return updater.RunAsync(
        launcher::updater::UpdateAction::Install, QString::fromStdString(args.folder),
        {.parallel_downloads = args.parallel, .speed_limit_bytes_per_second = args.limit}, progress,
        {});
  });
  return progress->BytesDone();
}

// The same install on the bare source.
std::int64_t InstallBare(const Arguments& args, update::net::IHttpSource& source,
                         const std::string& key, DownloadClock& clock) {
  update::UpdateClientOptions options;
  options.Edit([&](update::UpdateClientSettings& s) {
    s.install_root = args.folder;
    s.base_urls = {*args.url};
    s.download_parallelism = args.parallel;
    s.launcher_key_pem = key;
    s.progress = [&clock](const update::UpdateProgress& p) { clock.OnProgress(p); };
  });
  update::UpdateClient client(options, &source);
  return client.Update({}).bytes_downloaded;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Arguments args = Parse(argc, argv);
  update::net::HttpClientSource source(update::UpdateClient::kUserAgent);
  DownloadClock clock;
  update::JsonWriter out;
  out.BeginObject().Key("mode").String(args.bare ? "bare" : "throttled");
  out.Key("limit").Int(args.limit);
  int exit_code = 0;
  const auto started = Clock::now();
  try {
    const std::string key = testing::ReadFile(args.key_file);
    const std::int64_t bytes = args.bare ? InstallBare(args, source, key, clock)
                                         : InstallThroughLauncher(args, source, key, clock);
    const double seconds = clock.Seconds();
    out.Key("result").String("ok");
    out.Key("bytes_downloaded").Int(bytes);
    out.Key("download_seconds").Double(seconds);
    out.Key("download_rate").Double(seconds > 0 ? static_cast<double>(bytes) / seconds : 0);
  } catch (const std::exception& e) {
    exit_code = 1;
    out.Key("result").String("error");
    out.Key("type").String(update::TypeNameOf(e));
    out.Key("message").String(e.what());
  }
  out.Key("seconds").Double(std::chrono::duration<double>(Clock::now() - started).count());
  out.EndObject();
  std::printf("%s\n", out.Take().c_str());
  return exit_code;
}
