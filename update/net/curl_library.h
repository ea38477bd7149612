#pragma once

// libcurl, loaded when an HTTP client sends its first request instead of linked into every
// program. Linking it would load curl and the thirty-odd libraries behind it (TLS, HTTP/2, IDN,
// LDAP, Kerberos, ...) at the start of every program that holds the update library, which costs
// milliseconds even for programs and runs that never speak HTTP. Internal to the HTTP client;
// nothing outside update/net includes it.
//
// Constants and types still come from curl's header; only the functions go through the table.

#include <curl/curl.h>

namespace wn6::update::net {

// The libcurl functions the HTTP client calls, typed from curl's own declarations. The
// variadic ones (easy_setopt, easy_getinfo, multi_setopt) take the same arguments as the
// functions they point to.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_free) free = nullptr;

  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;

  // The URL API, to read an address as the easy handle will before it is sent.
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;

  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;

  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
};

// The oldest curl the client works with: CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR
// came with 7.85.0.
inline constexpr unsigned kMinimumCurlVersion = 0x075500;

// The process's libcurl, loaded, checked and globally initialised by the first call (an HTTP
// client's first request); the same table on every later call. Safe to call from any
// number of threads at once. Throws HttpTransportException when curl cannot be loaded; a
// later call tries again. The library stays loaded until the process ends.
const CurlLibrary& Curl();

// Loads `file_name` (a name the dynamic loader searches for, or a path), looks up every
// function of the table, checks curl's version and initialises curl. Throws
// HttpTransportException naming the library and what went wrong. Curl() calls it once with
// "libcurl.so.4"; tests call it with other names. A table it returns keeps its library loaded
// for good.
CurlLibrary LoadCurlLibrary(const char* file_name);

}  // namespace wn6::update::net
