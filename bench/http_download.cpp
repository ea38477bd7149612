// Downloads one URL through HttpClientSource and reports the throughput, for
// bench/http_download_bench.sh to set against curl on the same bytes.
//
//   http_download <url> <size> [parallel] [read-ahead KiB] [receive buffer KiB]
//
// parallel = 1 reads the whole resource with one request; parallel = N splits the first
// <size> bytes into N ranges read at once, one thread each, as the apply road does.
// Prints one line: "<bytes> <seconds> <max resident KiB>".

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "update/net/http_client_source.h"

namespace {

using wn6::update::Uri;
using wn6::update::net::ByteRange;
using wn6::update::net::HttpClient;
using wn6::update::net::HttpClientSource;

constexpr std::size_t kReadBuffer = 1024 * 1024;

std::int64_t Drain(wn6::update::ReadStream& stream) {
  std::vector<char> buffer(kReadBuffer);
  std::int64_t total = 0;
  while (const std::size_t got = stream.Read(buffer, {})) total += static_cast<std::int64_t>(got);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <url> <size> [parallel]\n", argv[0]);
    return 2;
  }
  try {
    const Uri uri = Uri::Parse(argv[1]);
    const std::int64_t size = std::stoll(argv[2]);
    const int parallel = argc > 3 ? std::stoi(argv[3]) : 1;
    auto options = HttpClientSource::OwnClientOptions("hWN6Launcher");
    if (argc > 4) options.max_buffered_body = std::stoul(argv[4]) * 1024;
    if (argc > 5) options.receive_buffer = std::stoul(argv[5]) * 1024;
    HttpClient client(options);
    HttpClientSource source(client);

    const auto start = std::chrono::steady_clock::now();
    std::int64_t received = 0;
    if (parallel <= 1) {
      received = Drain(*source.OpenRead(uri, std::nullopt, {}));
    } else {
      std::vector<std::int64_t> counts(static_cast<std::size_t>(parallel));
      std::vector<std::exception_ptr> errors(counts.size());
      {
        std::vector<std::jthread> readers;
        const std::int64_t piece = size / parallel;
        for (int i = 0; i < parallel; ++i) {
          const std::int64_t offset = i * piece;
          const std::int64_t length = i + 1 == parallel ? size - offset : piece;
          readers.emplace_back([&, i, offset, length] {
            try {
              counts[i] = Drain(*source.OpenRead(uri, ByteRange{offset, length}, {}));
            } catch (...) {
              errors[i] = std::current_exception();
            }
          });
        }
      }
      for (const auto& error : errors) {
        if (error) std::rethrow_exception(error);
      }
      for (std::int64_t count : counts) received += count;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%lld %.6f %ld\n", static_cast<long long>(received), elapsed.count(),
                usage.ru_maxrss);
    return received == size ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "http_download: %s\n", e.what());
    return 1;
  }
}
