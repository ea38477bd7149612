/*
 * Takes the oldest queued error before clearing the queue; a code of 0 means that none was queued.
 */
#include "update/crypto/openssl_error.h"

#include <openssl/err.h>

namespace wn6::update {

std::string TakeOpenSslError(const char* if_none) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return if_none;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace wn6::update
