// wn6-keygen <private.pem> <public.pem>: makes a new P-256 signing key pair for publishing.
// The private key is written readable by its owner only; existing files are never replaced.

#include <cstdio>
#include <exception>

#include "publish/signing_key.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <private.pem> <public.pem>\n", argv[0]);
    return 2;
  }
  try {
    wn6::publish::WriteKeyPair(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
