/*
 * Turns a list of mirrors into one checked pointer and manifest. FetchRelease gets the key once,
 * then runs FetchFromMirror on one base URL after another, storing each failure and returning at
 * the first success. Within a mirror the order matters: pointer bytes are verified before they are
 * parsed, the parsed pointer is held against the install state, and its size and hash then bound
 * and check the manifest download. When no mirror succeeds, Rank decides which stored failure the
 * caller sees.
 */
#include "update/engine/release_fetch.h"

#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "update/base/errors.h"
#include "update/base/percent_encoding.h"
#include "update/crypto/sha256.h"
#include "update/crypto/update_signing.h"
#include "update/engine/launcher_gate.h"
#include "update/engine/manifest_decoder.h"
#include "update/format/update_json.h"
#include "update/net/read_small.h"

namespace wn6::update {

namespace {

using net::HttpSourceException;

// Rank of a collected mirror failure: the lowest one is reported.
int Rank(UpdateErrorKind kind) {
  // With a rollback (1) and an integrity failure (0) collected, the integrity failure is reported.
  switch (kind) {
    case UpdateErrorKind::Integrity:
      return 0;
    case UpdateErrorKind::Rollback:
      return 1;
    case UpdateErrorKind::InvalidData:
      return 2;
    default:
      return 3;
  }
}

// The kind of a collected failure that is an UpdateException.
std::optional<UpdateErrorKind> KindOf(const std::exception_ptr& error) {
  // An exception_ptr cannot be inspected in place, so it is rethrown and sorted by type; nullopt
  // keeps plain network errors out of the ranking.
  try {
    std::rethrow_exception(error);
  } catch (const UpdateException& e) {
    return e.Kind();
  } catch (...) {
    return std::nullopt;
  }
}

FetchedRelease FetchFromMirror(net::IHttpSource& source, const Uri& base,
                               const UpdateClientSettings& settings, const EcdsaPublicKey& key,
                               const StateOnDisk& installed, const std::stop_token& token) {
  const std::string& host = base.Host();
  const Uri pointer_url =
      base.Resolve("channels/" + PercentEncodeDataString(settings.channel) + "/release.json");
  const std::string pointer_bytes =
      net::ReadSmall(source, pointer_url, kMaxPointerBytes, token, settings.document_time_limit);
  const std::string signature =
      net::ReadSmall(source, Uri::Parse(pointer_url.ToString() + ".sig"), kMaxSignatureBytes, token,
                     settings.document_time_limit);
  // Verified over the bytes as received, so the parser below only sees text the key has signed.
  if (!UpdateSigning::Verify(pointer_bytes, signature, key)) {
    throw UpdateException(UpdateErrorKind::Integrity,
                          host + ": release pointer signature is invalid");
  }

  ReleasePointer pointer = UpdateJson::ParseReleasePointer(pointer_bytes);
  // The signature does not tell channels apart: a "beta" pointer signed with the same key passes
  // Verify and is stopped here.
  if (pointer.channel != settings.channel || pointer.key_id != kSigningKeyId) {
    throw UpdateException(
        UpdateErrorKind::InvalidData,
        host + ": pointer is for channel '" + pointer.channel + "' / key '" + pointer.key_id + "'");
  }
  // Runs before the manifest request, so a refused release costs no large download.
  CheckAgainstInstalled(pointer, installed(), settings.channel, host);

  const ManifestRef& ref = *pointer.manifest;
  // The compressed bytes go before the records are read: the text and the records are
  // the most memory a check holds at once.
  std::string text;
  {
    const std::string compressed =
        ReadExact(source, base.Resolve(ReleasePathReference(ref.path)), ref.size, token);
    // The hash covers the compressed bytes, so nothing is decompressed until it matches.
    if (Sha256Hex(compressed) != ref.sha256) {
      throw UpdateException(UpdateErrorKind::Integrity,
                            host + ": manifest does not match the signed pointer");
    }
    text = DecodeManifest(compressed);
  }
  ReleaseManifest manifest = UpdateJson::ParseManifest(text);
  if (manifest.release_id != pointer.release_id || manifest.sequence != pointer.sequence) {
    throw UpdateException(UpdateErrorKind::InvalidData,
                          "manifest and pointer name different releases");
  }
  return FetchedRelease{std::move(pointer), std::move(manifest), base};
}

}  // namespace

void CheckAgainstInstalled(const ReleasePointer& pointer, const std::optional<InstallState>& state,
                           const std::string& channel, const std::string& host) {
  if (!state || state->channel != channel) return;
  // Equality passes: with 12 as the highest, 11 is refused while 12 goes on to the next test.
  if (pointer.sequence < state->highest_sequence) {
    throw UpdateException(UpdateErrorKind::Rollback,
                          host + ": offers release sequence " + std::to_string(pointer.sequence) +
                              ", older than " + std::to_string(state->highest_sequence) +
                              " already accepted here");
  }
  // An empty release_id in the state gives nothing to compare, so the sequence alone decides.
  if (pointer.sequence == state->sequence && !state->release_id.empty() &&
      pointer.release_id != state->release_id) {
    throw UpdateException(
        UpdateErrorKind::Rollback,
        host + ": sequence " + std::to_string(pointer.sequence) + " names a different release");
  }
}

FetchedRelease FetchRelease(net::IHttpSource& source, const UpdateClientSettings& settings,
                            const StateOnDisk& installed, std::stop_token token) {
  // The client saw mirrors; the caller may have emptied the list since.
  if (settings.base_urls.empty()) throw ArgumentException("at least one base URL is required");
  // Outside the loop, so a key that cannot be used ends the fetch instead of counting as a mirror
  // failure.
  const EcdsaPublicKey key = LauncherKey(settings.launcher_key_pem);
  std::vector<std::exception_ptr> errors;

  for (const Uri& base : settings.base_urls) {
    try {
      return FetchFromMirror(source, base, settings, key, installed, token);
    } catch (...) {
      // Must come before the push_back, or a canceled fetch would go on to the next mirror.
      RethrowIfCanceled(std::current_exception());
      errors.push_back(std::current_exception());
    }
  }

  // A mirror that answers with a bad signature or an old release must not hide behind one
  // that is merely unreachable.
  const std::exception_ptr* chosen = nullptr;
  int chosen_rank = 0;
  for (const std::exception_ptr& error : errors) {
    const std::optional<UpdateErrorKind> kind = KindOf(error);
    if (!kind) continue;
    const int rank = Rank(*kind);
    // Strictly less keeps the first of equal rank. Failures of network, InvalidData (2), Rollback
    // (1) are skipped, chosen, then replaced.
    if (chosen == nullptr || rank < chosen_rank) {
      chosen = &error;
      chosen_rank = rank;
    }
  }
  if (chosen != nullptr) std::rethrow_exception(*chosen);
  throw UpdateException(UpdateErrorKind::Unavailable,
                        "no mirror reachable: " + MessageOf(errors.back()), errors.back());
}

std::string ReadExact(net::IHttpSource& source, const Uri& uri, std::int64_t size,
                      std::stop_token token) {
  // Tested before the body is allocated at its full size.
  if (size > kMaxManifestBytes) {
    throw UpdateException(UpdateErrorKind::InvalidData, "manifest too large");
  }
  if (size < 0) throw ArgumentOutOfRangeException("size must not be negative");
  const std::unique_ptr<ReadStream> stream = source.OpenRead(uri, std::nullopt, token);
  std::string body(static_cast<std::size_t>(size), '\0');
  std::size_t have = 0;
  // A read may give fewer bytes than asked for, so it resumes at `have`; a size of 0 skips the
  // loop.
  while (have < body.size()) {
    const std::size_t got = stream->Read(std::span(body).subspan(have), token);
    if (got == 0) {
      throw EndOfStreamException(uri.ToDisplayString() + " ended after " + std::to_string(have) +
                                 " of " + std::to_string(size) + " bytes");
    }
    have += got;
  }
  // Only a further read can tell a body that ends at `size` from a longer one.
  char extra = 0;
  if (stream->Read(std::span(&extra, 1), token) != 0) {
    throw HttpSourceException(uri.ToDisplayString() + " is longer than expected");
  }
  return body;
}

}  // namespace wn6::update
