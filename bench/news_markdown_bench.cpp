// News bodies come from the server; a hostile one must not freeze the launcher. Each case
// parses 2 MiB of text built to defeat a naive parser; all should stay well below a second
// (compare the pathological cases with the ordinary prose case of the same size).

#include "launcher/core/news/news_links.h"
#include "launcher/core/news/news_markdown.h"

#include <benchmark/benchmark.h>

namespace {

using wn6::launcher::NewsLinks;
using wn6::launcher::NewsMarkdown;

constexpr qsizetype kSize = 2 * 1024 * 1024;

QString Repeat(const char* unit) {
  const QString piece = QString::fromUtf8(unit);
  QString text;
  text.reserve(kSize + piece.size());
  while (text.size() < kSize) text += piece;
  return text;
}

void Parse(benchmark::State& state, const char* unit) {
  const QString text = Repeat(unit);
  for (auto _ : state) {
    benchmark::DoNotOptimize(NewsMarkdown::Parse(text, NewsLinks::BuiltInHosts()));
  }
  state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK_CAPTURE(Parse, prose, "The new season brings three maps and a ranked mode.\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, unclosed_bold, "**")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, unclosed_bold_lines, "**a\n")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, many_bold, "**a ")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, open_brackets, "[")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, unclosed_links, "[](")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, links_and_bold, "**b** [l](https://community.wn6.example/x) ")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
