// Frame decode + hash throughput of PackCodec against the bare pipeline it is built from:
// ZSTD_decompressStream into a 1 MiB buffer followed by SHA-256 of each chunk, over the same
// frames in the same run. Prints the ratio at the end (goal: at least 0.95).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/counter_reporter.h"
#include "testing/memory_streams.h"
#include "update/crypto/openssl_ptr.h"
#include "update/engine/pack_codec.h"

namespace {

// Both benchmarks loop over one shared set of compressed frames, which is built on first use and
// then only read. Each reports the decompressed bytes it went through, so the two rates can be
// divided by each other. The reporter keeps those rates while the table prints, and main reads
// them back by function name afterwards. One iteration covers 16 frames of 4 MiB, that is 64 MiB
// of output.
constexpr std::size_t kFrameSize = 4 * 1024 * 1024;
constexpr int kFrames = 16;
constexpr std::size_t kChunk = 1024 * 1024;

// Log-like text with random numbers: compresses about as well as game data files.
std::string FrameContent(std::mt19937& random) {
  std::string out;
  // A line takes at most 37 characters, so the loop overshoots by less than the 64 spare bytes and
  // the string never reallocates.
  out.reserve(kFrameSize + 64);
  std::uniform_int_distribution<std::uint32_t> number;
  while (out.size() < kFrameSize) {
    out += "entity ";
    out += std::to_string(number(random) % 100000);
    out += " pos ";
    out += std::to_string(number(random));
    out += " state ok\n";
  }
  // Cuts the last line short so that each frame holds exactly kFrameSize bytes, the size passed to
  // DecompressFrame and used in the byte counts.
  out.resize(kFrameSize);
  return out;
}

const std::vector<std::string>& Frames() {
  static const std::vector<std::string> frames = [] {
    // The fixed seed gives the same data in every run, and sharing one generator across the loop
    // makes the frames differ from each other.
    std::mt19937 random(42);
    std::vector<std::string> out;
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 9);
    // Stores a content checksum in each frame, so decoding includes verifying it.
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
    for (int i = 0; i < kFrames; ++i) {
      const std::string content = FrameContent(random);
      std::string frame(ZSTD_compressBound(content.size()), '\0');
      frame.resize(ZSTD_compress2(ctx, frame.data(), frame.size(), content.data(), content.size()));
      out.push_back(std::move(frame));
    }
    ZSTD_freeCCtx(ctx);
    return out;
  }();
  return frames;
}

class NullWriteStream : public wn6::update::WriteStream {
 public:
  void Write(std::span<const char> data, std::stop_token) override {
    benchmark::DoNotOptimize(data.data());
  }
};

void BM_PackCodec(benchmark::State& state) {
  NullWriteStream sink;
  for (auto _ : state) {
    for (const auto& frame : Frames()) {
      wn6::testing::MemoryReadStream input(frame);
      benchmark::DoNotOptimize(wn6::update::PackCodec::DecompressFrame(
          input, sink, static_cast<std::int64_t>(kFrameSize), {}));
    }
  }
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(kFrameSize));
}

// The same work with nothing around it: the decoder reads the frame straight from memory.
void BM_BareZstdSha256(benchmark::State& state) {
  std::vector<char> out(kChunk);
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const wn6::update::EvpMdCtxPtr md(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    for (const auto& frame : Frames()) {
      // Clears the decoding state but keeps the context, so allocation stays out of the per-frame
      // cost.
      ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
      EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
      ZSTD_inBuffer in{frame.data(), frame.size(), 0};
      // Any nonzero value enters the loop; ZSTD_decompressStream returns 0 once the frame is fully
      // decoded and flushed. A 4 MiB frame needs at least four passes through the 1 MiB buffer.
      std::size_t result = 1;
      while (result != 0) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        result = ZSTD_decompressStream(dctx, &output, &in);
        if (ZSTD_isError(result)) {
          state.SkipWithError(ZSTD_getErrorName(result));
          break;
        }
        EVP_DigestUpdate(md.get(), out.data(), output.pos);
      }
      unsigned int size = 0;
      EVP_DigestFinal_ex(md.get(), digest, &size);
      benchmark::DoNotOptimize(digest);
    }
  }
  ZSTD_freeDCtx(dctx);
  state.SetBytesProcessed(state.iterations() * kFrames * static_cast<std::int64_t>(kFrameSize));
}

// UseRealTime bases the rate on wall time instead of the main thread's CPU time.
BENCHMARK(BM_BareZstdSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PackCodec)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Otherwise the first benchmark to call Frames() would pay for the compression inside its timed
  // loop.
  Frames();  // build the data before timing
  wn6::bench::CounterReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The key is the bare function name, without the suffixes that MinTime and UseRealTime add to
  // the printed name.
  const double bare = reporter.Throughput("BM_BareZstdSha256");
  const double codec = reporter.Throughput("BM_PackCodec");
  // A benchmark left out by a filter has throughput 0, and then no ratio is printed. For example,
  // 960 against 1000 MB/s prints 0.960; the exit code does not depend on it.
  if (bare > 0 && codec > 0) {
    std::printf("PackCodec / bare zstd+SHA-256 throughput: %.3f (goal >= 0.95)\n", codec / bare);
  }
  benchmark::Shutdown();
  return 0;
}
