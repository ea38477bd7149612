// wn6-sign <private.pem> <file>...: writes the detached signature "<file>.sig" of each file
// (Base64 of the 64-byte ECDSA r||s signature over the file's exact bytes, then a line feed).

#include <cstdio>
#include <exception>

#include "publish/signing_key.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <private.pem> <file>...\n", argv[0]);
    return 2;
  }
  try {
    for (int i = 2; i < argc; ++i) {
      std::printf("%s\n", wn6::publish::SignFile(argv[1], argv[i]).c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
