// Parsing a manifest of 100,000 files (about 20 MB of JSON): throughput and peak heap of
// the whole UpdateJson::ParseManifest (read, records, every manifest rule) beside its own
// JSON tree alone and beside a general-purpose DOM (nlohmann::json) over the same text.
// A manifest may be 256 MiB, so the peak heap must stay a small multiple of the text; the
// ratio is printed at the end (goal: at most 5x the text, about 1.3 GB for 256 MiB).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/counter_reporter.h"
#include "update/base/hex.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"
#include "update/format/update_json.h"

// Heap accounting for the whole program: live bytes and the highest level since the last
// reset. Sizes come from malloc_usable_size, so unsized deletes are counted right.
namespace {
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* Allocate(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const auto live = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p))) +
                    static_cast<std::int64_t>(malloc_usable_size(p));
  for (auto peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return p;
}

void Release(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace {

constexpr int kFiles = 100'000;
constexpr int kPacks = 100;

std::string Hex64(std::mt19937_64& random) {
  unsigned char bytes[32];
  for (std::size_t i = 0; i < sizeof bytes; i += sizeof(std::uint64_t)) {
    const std::uint64_t bits = random();
    std::memcpy(bytes + i, &bits, sizeof bits);
  }
  return wn6::update::ToHexLower(bytes, sizeof bytes);
}

// Files spread over folders and packs the way a publisher lays them out, each with its own
// digest and frame; every rule of the manifest holds.
const std::string& ManifestText() {
  static const std::string text = [] {
    std::mt19937_64 random(7);
    std::vector<std::string> packs;
    for (int p = 0; p < kPacks; ++p) packs.push_back(Hex64(random));
    std::vector<std::int64_t> pack_end(kPacks, 0);
    wn6::update::JsonWriter files;
    files.BeginArray();
    for (int i = 0; i < kFiles; ++i) {
      const int p = i % kPacks;
      const std::int64_t csize = 1000 + static_cast<std::int64_t>(random() % 50000);
      files.BeginObject()
          .Key("path")
          .String("data/area" + std::to_string(i / 1000) + "/chunk_" + std::to_string(i) + ".bin")
          .Key("size")
          .Int(csize * 3)
          .Key("sha256")
          .String(Hex64(random))
          .Key("pack")
          .String(packs[static_cast<std::size_t>(p)])
          .Key("offset")
          .Int(pack_end[static_cast<std::size_t>(p)])
          .Key("csize")
          .Int(csize)
          .Key("critical")
          .Bool(i % 97 == 0)
          .Key("layer")
          .String("base")
          .EndObject();
      pack_end[static_cast<std::size_t>(p)] += csize;
    }
    files.EndArray();
    wn6::update::JsonWriter packs_json;
    packs_json.BeginArray();
    for (int p = 0; p < kPacks; ++p) {
      packs_json.BeginObject()
          .Key("id")
          .String(packs[static_cast<std::size_t>(p)])
          .Key("size")
          .Int(pack_end[static_cast<std::size_t>(p)])
          .EndObject();
    }
    packs_json.EndArray();
    return R"({"schema":"wn6kinfolk-manifest/1","release_id":"2026.10.1","sequence":7,"packs":)" +
           packs_json.Text() + R"(,"files":)" + files.Text() + R"(,"remove":["old/a.bin"]})";
  }();
  return text;
}

// Runs `parse` over the text each iteration and reports MB/s, the peak heap it needed
// above what was live before, and what its result keeps, as megabytes and as multiples of
// the text.
template <class Parse>
void RunParse(benchmark::State& state, Parse parse) {
  const std::string& text = ManifestText();
  std::int64_t peak_above = 0;
  std::int64_t kept = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live.load();
    g_peak.store(before);
    {
      const auto result = parse(text);
      benchmark::DoNotOptimize(&result);
      kept = g_live.load() - before;
    }
    peak_above = std::max(peak_above, g_peak.load() - before);
  }
  const auto size = static_cast<double>(text.size());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["text_MB"] = size / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_above) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
  state.counters["peak_per_text"] = static_cast<double>(peak_above) / size;
}

void BM_ParseManifest(benchmark::State& state) {
  RunParse(state,
           [](const std::string& text) { return wn6::update::UpdateJson::ParseManifest(text); });
}

void BM_JsonDocumentOnly(benchmark::State& state) {
  RunParse(state, [](const std::string& text) { return wn6::update::JsonDocument::Parse(text); });
}

void BM_NlohmannDom(benchmark::State& state) {
  RunParse(state, [](const std::string& text) { return nlohmann::json::parse(text); });
}

BENCHMARK(BM_NlohmannDom)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_JsonDocumentOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ParseManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ManifestText();  // build the text before timing
  wn6::bench::CounterReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double manifest = reporter.Throughput("BM_ParseManifest");
  const double dom = reporter.Throughput("BM_NlohmannDom");
  if (manifest > 0) {
    std::printf("ParseManifest: %.1f MB/s, peak heap %.2fx the text (goal <= 5)\n", manifest / 1e6,
                reporter.Counter("BM_ParseManifest", "peak_per_text"));
  }
  if (manifest > 0 && dom > 0) {
    std::printf("ParseManifest / nlohmann DOM throughput: %.2f (DOM peak %.2fx the text)\n",
                manifest / dom, reporter.Counter("BM_NlohmannDom", "peak_per_text"));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("process peak RSS: %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  benchmark::Shutdown();
  return 0;
}
