/*
 * Walks the mirrors until one copy passes both its signature and the caller's `accept`. Failures
 * are kept as the latest error, the latest integrity failure and a flag for a 404. After the loop
 * an integrity failure is thrown first, then a 404 gives false, and only then does the latest
 * error count.
 */
#include "update/engine/signed_fetch.h"

#include "update/crypto/update_signing.h"
#include "update/engine/launcher_gate.h"
#include "update/net/read_small.h"

namespace wn6::update {

namespace {
constexpr std::int64_t kSignatureCap = 4096;
}

bool FetchSignedBytes(net::IHttpSource& source, const std::vector<Uri>& base_urls,
                      const std::optional<std::string>& launcher_key_pem,
                      const SignedFetchRequest& request,
                      const std::function<void(std::string_view)>& accept, std::stop_token token) {
  const EcdsaPublicKey key = LauncherKey(launcher_key_pem);
  std::exception_ptr last_error;
  std::exception_ptr signature_failure;
  bool not_found = false;

  for (const Uri& base : base_urls) {
    try {
      const Uri document_url = base.Resolve(request.path);
      const std::string document =
          net::ReadSmall(source, document_url, request.cap, token, request.time_limit);
      const std::string signature =
          net::ReadSmall(source, Uri::Parse(document_url.ToString() + ".sig"), kSignatureCap, token,
                         request.time_limit);
      if (!UpdateSigning::Verify(document, signature, key)) {
        throw UpdateException(UpdateErrorKind::Integrity, request.label + " signature is invalid");
      }
      // An exception from `accept` counts as a failure of this copy, and the next mirror is tried.
      accept(document);
      return true;
    } catch (const OperationCanceled&) {
      // This handler comes first so that the general ones cannot record a cancellation as a mirror
      // failure.
      throw;
    } catch (const net::HttpSourceException& e) {
      last_error = std::current_exception();
      if (e.StatusCode() == 404) not_found = true;
    } catch (const UpdateException& e) {
      last_error = std::current_exception();
      if (e.Kind() == UpdateErrorKind::Integrity) signature_failure = last_error;
    } catch (const std::exception&) {
      last_error = std::current_exception();
    }
  }

  if (signature_failure) std::rethrow_exception(signature_failure);
  // A timeout on one mirror and a 404 on another still mean "not published".
  if (not_found) return false;
  // Rethrown to sort it by type: an UpdateException leaves unchanged, anything else is wrapped as
  // Unavailable below.
  try {
    if (last_error) std::rethrow_exception(last_error);
  } catch (const UpdateException&) {
    throw;
  } catch (...) {
  }
  throw UpdateException(UpdateErrorKind::Unavailable,
                        request.label + " unavailable: " + MessageOf(last_error), last_error);
}

}  // namespace wn6::update
