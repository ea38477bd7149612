/*
 * Checks that bytes decode to the expected UTF-8 text and encoding, whether they come whole or in
 * pieces. A table of inputs goes through DecodeText and then through a TextDecoder fed single
 * bytes, so each mark, surrogate pair and cut-off unit is also split at every possible place. A
 * second test looks at the decoder between pieces, while the mark is still undecided.
 */
#include "update/base/text_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wn6::update {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8, the expected output for each malformed sequence.
constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(TextDecoderTest, ByteOrderMarkDecidesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    TextEncoding encoding;
  };
  const std::string fffd = kFffd;
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  // Literals holding a NUL need the `s` suffix, since a plain one would end at the first NUL. Some
  // are split in two because a hex escape swallows any hex digits after it, such as the "e" after
  // \xDF. In the UTF-16 rows the smile is D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const std::vector<Case> cases = {
      {"empty", "", "", TextEncoding::Utf8},
      {"plain", "{\"a\": 1}", "{\"a\": 1}", TextEncoding::Utf8},
      {"UTF-8 mark", "\xEF\xBB\xBF{}", "{}", TextEncoding::Utf8},
      {"UTF-8 mark only", "\xEF\xBB\xBF", "", TextEncoding::Utf8},
      {"a mark later is text", "{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF", TextEncoding::Utf8},
      {"UTF-8 beyond ASCII", "caf\xC3\xA9 " + smile, "caf\xC3\xA9 " + smile, TextEncoding::Utf8},
      {"Latin-1 bytes",
       "Gr\xF6\xDF"
       "e",
       "Gr" + fffd + fffd + "e", TextEncoding::Utf8},
      {"stray byte after a mark",
       "\xEF\xBB\xBF"
       "a\xFF",
       "a" + fffd, TextEncoding::Utf8},
      {"NUL is text", "a\0b"s, "a\0b"s, TextEncoding::Utf8},
      {"cut-off UTF-8 mark", "\xEF\xBB", fffd + fffd, TextEncoding::Utf8},
      {"NUL first, no mark", "\0a"s, "\0a"s, TextEncoding::Utf8},

      {"UTF-16 LE",
       "\xFF\xFE"
       "a\0\xE9\0=\xD8\0\xDE"s,
       "a\xC3\xA9" + smile, TextEncoding::Utf16Le},
      {"UTF-16 BE", "\xFE\xFF\0a\0\xE9\xD8=\xDE\0"s, "a\xC3\xA9" + smile, TextEncoding::Utf16Be},
      {"UTF-16 LE mark only", "\xFF\xFE", "", TextEncoding::Utf16Le},
      {"UTF-16 LE, not UTF-32",
       "\xFF\xFE"
       "A\0"s,
       "A", TextEncoding::Utf16Le},
      {"UTF-16 LE starting with NUL and a cut-off unit", "\xFF\xFE\0"s, fffd,
       TextEncoding::Utf16Le},
      {"UTF-16 LE odd trailing byte",
       "\xFF\xFE"
       "a\0b"s,
       "a" + fffd, TextEncoding::Utf16Le},
      {"UTF-16 BE odd trailing byte", "\xFE\xFF\0a\0"s, "a" + fffd, TextEncoding::Utf16Be},
      {"UTF-16 lone high surrogate",
       "\xFF\xFE\0\xD8"
       "a\0"s,
       fffd + "a", TextEncoding::Utf16Le},
      {"UTF-16 lone low surrogate", "\xFF\xFE\0\xDC"s, fffd, TextEncoding::Utf16Le},
      {"UTF-16 high surrogate at the end", "\xFE\xFF\xD8="s, fffd, TextEncoding::Utf16Be},
      {"UTF-16 high surrogate before a pair", "\xFF\xFE=\xD8=\xD8\0\xDE"s, fffd + smile,
       TextEncoding::Utf16Le},

      {"FF FE 00 00 is UTF-32 LE", "\xFF\xFE\0\0"s, "", TextEncoding::Utf32Le},
      {"UTF-32 LE",
       "\xFF\xFE\0\0"
       "a\0\0\0\0\xF6\x01\0"s,
       "a" + smile, TextEncoding::Utf32Le},
      {"UTF-32 BE", "\0\0\xFE\xFF\0\0\0a\0\x01\xF6\0"s, "a" + smile, TextEncoding::Utf32Be},
      {"UTF-32 beyond U+10FFFF and a surrogate", "\xFF\xFE\0\0\0\0\x11\0\0\xD8\0\0"s, fffd + fffd,
       TextEncoding::Utf32Le},
      {"UTF-32 cut-off unit", "\0\0\xFE\xFF\0\0\0a\0\0"s, "a" + fffd, TextEncoding::Utf32Be},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeText(c.bytes), c.text) << c.name;
    // Piece by piece, down to single bytes, the text is the same.
    TextDecoder decoder;
    std::string text;
    // The view covers only the loop's own variable, which is enough because Decode copies the
    // bytes into its pending buffer.
    for (const char byte : c.bytes) decoder.Decode(std::string_view(&byte, 1), text);
    decoder.Finish(text);
    EXPECT_EQ(text, c.text) << c.name << ", byte by byte";
    // Finish settles the encoding even for input too short to tell a mark, so empty text reports
    // UTF-8, and the answer stays readable afterwards.
    EXPECT_EQ(decoder.Encoding(), c.encoding) << c.name;
  }
}

TEST(TextDecoderTest, WaitsForTheBytesThatTellTheMark) {
  TextDecoder decoder;
  std::string text;
  decoder.Decode("\xFF\xFE", text);
  EXPECT_EQ(decoder.Encoding(), std::nullopt);  // UTF-16 LE, or the start of UTF-32 LE
  // The suffix matters: without it the view would be empty and the mark would stay undecided.
  decoder.Decode("\0\0"s, text);
  EXPECT_EQ(decoder.Encoding(), TextEncoding::Utf32Le);
  // One byte of a four-byte unit: it must wait, and the three zeros of the next piece complete it
  // as U+0078.
  decoder.Decode("x", text);
  decoder.Decode("\0\0\0"s, text);
  EXPECT_EQ(text, "x");
  // Nothing is pending any more, so ending the text must not add a U+FFFD.
  decoder.Finish(text);
  EXPECT_EQ(text, "x");
}

}  // namespace
}  // namespace wn6::update
