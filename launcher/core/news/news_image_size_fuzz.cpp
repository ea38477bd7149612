// Picture headers come from the network: the sniffer must read only inside the bytes it is
// given and agree with itself.

#include "launcher/core/news/news_links.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wn6::launcher::NewsLinks;
  const QByteArrayView bytes(data, qsizetype(size));
  const auto image = NewsLinks::TryGetImageSize(bytes);
  const bool acceptable = NewsLinks::IsAcceptableImage(bytes);
  if (acceptable != (image && image->width >= 1 && image->width <= 2048 && image->height >= 1 &&
                     image->height <= 2048)) {
    std::abort();
  }
  return 0;
}
