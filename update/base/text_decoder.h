#pragma once

// Bytes read as text the way a text reader reads a file: UTF-8 unless a byte-order mark at
// the start says UTF-16 or UTF-32 (either byte order), the mark itself dropped, and every
// malformed sequence (a stray byte, an unpaired surrogate, a unit cut off at the end)
// decoded as U+FFFD. The text comes out as UTF-8. One decoder for every such read, so a
// file a text editor saved as UTF-16 reads the same wherever the program reads text.
//
//   std::string text = DecodeText(bytes);        // whole
//   TextDecoder decoder;                         // or piece by piece
//   decoder.Decode(piece, text); ... decoder.Finish(text);

#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

class TextDecoder {
 public:
  // Appends the text of the next piece of bytes to `out`. A sequence cut at the end of the
  // piece, and the first bytes until the mark is told, wait for the next piece.
  void Decode(std::string_view bytes, std::string& out);

  // Ends the text: whatever still waits is decoded, a cut-off sequence as U+FFFD.
  void Finish(std::string& out);

  // The encoding, once the first bytes have told it.
  std::optional<TextEncoding> Encoding() const { return encoding_; }

 private:
  void Run(bool final, std::string& out);

  std::optional<TextEncoding> encoding_;
  std::string pending_;  // bytes not decoded yet
};

// The whole of `bytes` as text.
std::string DecodeText(std::string_view bytes);

}  // namespace wn6::update
