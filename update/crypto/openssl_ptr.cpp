/*
 * Defines the deleters where OpenSSL's headers are included: BIO, EVP_PKEY and the others are its
 * names for the structs that the header only declares. Each object type needs its own free
 * function.
 */
#include "update/crypto/openssl_ptr.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

namespace wn6::update {

void OpenSslFree::operator()(BIO* bio) const { BIO_free(bio); }
void OpenSslFree::operator()(BIGNUM* number) const { BN_free(number); }
void OpenSslFree::operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
void OpenSslFree::operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
void OpenSslFree::operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
void OpenSslFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

}  // namespace wn6::update
