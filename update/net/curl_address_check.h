#pragma once

// The address policy (https only, http to loopback, no user information, retired hosts) is
// judged on our Uri, but curl parses the text again to connect. Before a request is sent,
// the HTTP client has curl read the canonical text and refuses it when curl would reach
// another server than the Uri names. Internal to the HTTP client.

#include "update/base/uri.h"

namespace wn6::update::net {

// Throws HttpTransportException naming the address when curl cannot read the canonical
// text of an http or https `uri`, or reads another scheme, host or port than `uri` holds.
// curl looks a host up by its ASCII form (IDNA through libidn2, in the process's locale), so
// a non-ASCII label of `uri` must be the one that curl's "xn--" label encodes (ignoring
// case): a host that IDNA maps to other ASCII letters ("１２７．０．０．１" to "127.0.0.1",
// a soft hyphen dropped) is refused. Loads curl on its first call, like an HTTP client's
// first request.
void RequireCurlReadsAlike(const Uri& uri);

}  // namespace wn6::update::net
