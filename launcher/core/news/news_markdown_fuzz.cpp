// Server news bodies are untrusted: parsing must never crash, hang or hand out a link the
// address gate would refuse.

#include <cstdint>
#include <cstdlib>

#include "launcher/core/news/news_links.h"
#include "launcher/core/news/news_markdown.h"

namespace {

using wn6::launcher::NewsBlock;
using wn6::launcher::NewsLinks;
using wn6::launcher::NewsMarkdown;
using wn6::launcher::NewsRun;

void CheckRuns(const QList<NewsRun>& runs) {
  for (const NewsRun& run : runs) {
    if (run.text.isEmpty()) std::abort();
    if (run.href && !NewsLinks::IsAllowed(*run.href, NewsLinks::BuiltInHosts(), false))
      std::abort();
  }
}

void CheckBlocks(const QList<NewsBlock>& blocks) {
  for (const NewsBlock& block : blocks) {
    CheckRuns(block.runs);
    for (const QList<NewsRun>& item : block.items) CheckRuns(item);
    // Bullets carry items only, every other block runs only.
    if (block.IsBullets() ? !block.runs.isEmpty() : !block.items.isEmpty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString utf8 = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  CheckBlocks(NewsMarkdown::Parse(utf8, NewsLinks::BuiltInHosts()));
  CheckRuns(NewsMarkdown::ParseInline(utf8, NewsLinks::BuiltInHosts(), false));

  // The same bytes as UTF-16, which may hold lone surrogates (JSON can carry them).
  const QString utf16(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
  CheckBlocks(NewsMarkdown::Parse(utf16, NewsLinks::BuiltInHosts()));
  return 0;
}
