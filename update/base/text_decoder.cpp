#include "update/base/text_decoder.h"

#include <cstddef>
#include <cstdint>

#include "update/base/utf8.h"

namespace wn6::update {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Mark {
  TextEncoding encoding;
  std::size_t length;
};

// Tells the encoding from the first bytes, or nullopt while more bytes could change the
// answer. FF FE 00 00 is UTF-32 LE, never UTF-16 LE starting with U+0000.
std::optional<Mark> TellMark(std::string_view b, bool final) {
  const auto starts = [&](std::string_view mark) { return b.starts_with(mark); };
  const auto could_become = [&](std::string_view mark) {
    return !final && b.size() < mark.size() && mark.starts_with(b);
  };
  using namespace std::string_view_literals;
  constexpr auto kUtf8 = "\xEF\xBB\xBF"sv;
  constexpr auto kUtf16Be = "\xFE\xFF"sv;
  constexpr auto kUtf16Le = "\xFF\xFE"sv;
  constexpr auto kUtf32Le = "\xFF\xFE\0\0"sv;
  constexpr auto kUtf32Be = "\0\0\xFE\xFF"sv;
  if (could_become(kUtf8) || could_become(kUtf16Be) || could_become(kUtf32Le) ||
      could_become(kUtf32Be)) {
    return std::nullopt;
  }
  if (starts(kUtf8)) return Mark{TextEncoding::Utf8, kUtf8.size()};
  if (starts(kUtf32Le)) return Mark{TextEncoding::Utf32Le, kUtf32Le.size()};
  if (starts(kUtf32Be)) return Mark{TextEncoding::Utf32Be, kUtf32Be.size()};
  if (starts(kUtf16Le)) return Mark{TextEncoding::Utf16Le, kUtf16Le.size()};
  if (starts(kUtf16Be)) return Mark{TextEncoding::Utf16Be, kUtf16Be.size()};
  return Mark{TextEncoding::Utf8, 0};
}

// The bytes a sequence with this lead byte claims, as NextCodePoint reads them.
std::size_t Utf8Length(unsigned char lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// Each function decodes from the start of `b` and returns how many bytes it used; unless
// `final`, it stops before a sequence that the next bytes could still complete.

std::size_t DecodeUtf8(std::string_view b, bool final, std::string& out) {
  std::size_t pos = 0;
  while (pos < b.size()) {
    const std::size_t plain = pos;
    while (pos < b.size() && static_cast<unsigned char>(b[pos]) < 0x80) ++pos;
    out.append(b.substr(plain, pos - plain));
    if (pos == b.size()) break;
    if (!final && pos + Utf8Length(static_cast<unsigned char>(b[pos])) > b.size()) break;
    AppendUtf8(out, NextCodePoint(b, pos));
  }
  return pos;
}

char32_t Unit16(std::string_view b, std::size_t at, bool big_endian) {
  const auto lo = static_cast<unsigned char>(b[at + (big_endian ? 1 : 0)]);
  const auto hi = static_cast<unsigned char>(b[at + (big_endian ? 0 : 1)]);
  return static_cast<char32_t>(hi << 8 | lo);
}

std::size_t DecodeUtf16(std::string_view b, bool big_endian, bool final, std::string& out) {
  std::size_t pos = 0;
  while (pos + 2 <= b.size()) {
    const char32_t unit = Unit16(b, pos, big_endian);
    if (unit < 0xD800 || unit > 0xDFFF) {
      AppendUtf8(out, unit);
      pos += 2;
      continue;
    }
    if (unit <= 0xDBFF) {
      if (pos + 4 > b.size()) {
        if (!final) return pos;  // its low half may come with the next piece
      } else if (const char32_t low = Unit16(b, pos + 2, big_endian);
                 low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        pos += 4;
        continue;
      }
    }
    AppendUtf8(out, kReplacement);  // a surrogate without its other half
    pos += 2;
  }
  if (final && pos < b.size()) {
    AppendUtf8(out, kReplacement);  // an odd byte at the end
    pos = b.size();
  }
  return pos;
}

std::size_t DecodeUtf32(std::string_view b, bool big_endian, bool final, std::string& out) {
  std::size_t pos = 0;
  for (; pos + 4 <= b.size(); pos += 4) {
    std::uint32_t cp = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto byte = static_cast<unsigned char>(b[pos + (big_endian ? i : 3 - i)]);
      cp = cp << 8 | byte;
    }
    const bool valid = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    AppendUtf8(out, valid ? static_cast<char32_t>(cp) : kReplacement);
  }
  if (final && pos < b.size()) {
    AppendUtf8(out, kReplacement);  // a unit cut off at the end
    pos = b.size();
  }
  return pos;
}

}  // namespace

void TextDecoder::Decode(std::string_view bytes, std::string& out) {
  pending_.append(bytes);
  Run(false, out);
}

void TextDecoder::Finish(std::string& out) {
  Run(true, out);
  pending_.clear();
}

void TextDecoder::Run(bool final, std::string& out) {
  std::size_t skip = 0;
  if (!encoding_) {
    const std::optional<Mark> mark = TellMark(pending_, final);
    if (!mark) return;
    encoding_ = mark->encoding;
    skip = mark->length;
  }
  const std::string_view rest = std::string_view(pending_).substr(skip);
  std::size_t used = 0;
  switch (*encoding_) {
    case TextEncoding::Utf8:
      used = DecodeUtf8(rest, final, out);
      break;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be:
      used = DecodeUtf16(rest, *encoding_ == TextEncoding::Utf16Be, final, out);
      break;
    case TextEncoding::Utf32Le:
    case TextEncoding::Utf32Be:
      used = DecodeUtf32(rest, *encoding_ == TextEncoding::Utf32Be, final, out);
      break;
  }
  pending_.erase(0, skip + used);
}

std::string DecodeText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  TextDecoder decoder;
  decoder.Decode(bytes, text);
  decoder.Finish(text);
  return text;
}

}  // namespace wn6::update
