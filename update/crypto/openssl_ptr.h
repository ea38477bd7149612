#pragma once

// Owners of OpenSSL objects, each freed by its own free function when the owner goes. The
// types stay opaque, so a header can hold one without including OpenSSL's headers.

#include <memory>

struct bio_st;
struct bignum_st;
struct ECDSA_SIG_st;
struct evp_md_ctx_st;
struct evp_pkey_ctx_st;
struct evp_pkey_st;

namespace wn6::update {

struct OpenSslFree {
  void operator()(bio_st* bio) const;
  void operator()(bignum_st* number) const;
  void operator()(ECDSA_SIG_st* signature) const;
  void operator()(evp_md_ctx_st* context) const;
  void operator()(evp_pkey_ctx_st* context) const;
  void operator()(evp_pkey_st* key) const;
};

using BioPtr = std::unique_ptr<bio_st, OpenSslFree>;
using BignumPtr = std::unique_ptr<bignum_st, OpenSslFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG_st, OpenSslFree>;
using EvpMdCtxPtr = std::unique_ptr<evp_md_ctx_st, OpenSslFree>;
using EvpPkeyCtxPtr = std::unique_ptr<evp_pkey_ctx_st, OpenSslFree>;
using EvpPkeyPtr = std::unique_ptr<evp_pkey_st, OpenSslFree>;

}  // namespace wn6::update
