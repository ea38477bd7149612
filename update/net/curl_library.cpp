#include "update/net/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "update/crypto/openssl_init.h"
#include "update/net/http_client.h"

namespace wn6::update::net {
namespace {

// The curl the build was made against (Debian's libcurl4, the OpenSSL flavour).
constexpr const char* kLibCurl = "libcurl.so.4";

std::string VersionText(unsigned version) {
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

// Owns a freshly opened library until every check has passed.
class OpenedLibrary {
 public:
  explicit OpenedLibrary(const char* file_name) : file_name_(file_name) {
    handle_ = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) Fail("cannot load curl from", dlerror());
  }
  ~OpenedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  OpenedLibrary(const OpenedLibrary&) = delete;
  OpenedLibrary& operator=(const OpenedLibrary&) = delete;

  template <typename Function>
  void Bind(const char* symbol, Function& slot) {
    dlerror();
    void* address = dlsym(handle_, symbol);
    if (address == nullptr) Fail("cannot use curl from", dlerror());
    slot = reinterpret_cast<Function>(address);
  }

  // Keeps the library loaded for good.
  void Keep() { handle_ = nullptr; }

  [[noreturn]] void Fail(const char* what, const std::string& detail) const {
    throw HttpTransportException("the HTTP client " + std::string(what) + " " + file_name_ + ": " +
                                 detail);
  }

 private:
  std::string file_name_;
  void* handle_ = nullptr;
};

}  // namespace

CurlLibrary LoadCurlLibrary(const char* file_name) {
  OpenedLibrary library(file_name);
  CurlLibrary curl;
  // The member and the symbol share their name, so one cannot be bound to the other's type.
#define WN6_BIND_CURL(name) library.Bind("curl_" #name, curl.name)
  WN6_BIND_CURL(global_init);
  WN6_BIND_CURL(version_info);
  WN6_BIND_CURL(free);
  WN6_BIND_CURL(easy_init);
  WN6_BIND_CURL(easy_setopt);
  WN6_BIND_CURL(easy_getinfo);
  WN6_BIND_CURL(easy_pause);
  WN6_BIND_CURL(easy_strerror);
  WN6_BIND_CURL(easy_cleanup);
  WN6_BIND_CURL(url);
  WN6_BIND_CURL(url_set);
  WN6_BIND_CURL(url_get);
  WN6_BIND_CURL(url_strerror);
  WN6_BIND_CURL(url_cleanup);
  WN6_BIND_CURL(slist_append);
  WN6_BIND_CURL(slist_free_all);
  WN6_BIND_CURL(multi_init);
  WN6_BIND_CURL(multi_setopt);
  WN6_BIND_CURL(multi_add_handle);
  WN6_BIND_CURL(multi_remove_handle);
  WN6_BIND_CURL(multi_perform);
  WN6_BIND_CURL(multi_poll);
  WN6_BIND_CURL(multi_wakeup);
  WN6_BIND_CURL(multi_info_read);
  WN6_BIND_CURL(multi_cleanup);
#undef WN6_BIND_CURL

  const curl_version_info_data* info = curl.version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < kMinimumCurlVersion) {
    const std::string found =
        info == nullptr ? "it reports no version" : "it is curl " + VersionText(info->version_num);
    library.Fail("cannot use curl from",
                 found + "; curl " + VersionText(kMinimumCurlVersion) + " or later is needed");
  }
  // curl sets OpenSSL up here unless it is set up already, which must be our way.
  UseOpenSsl();
  // Thread-safe from 7.84.0 on, which the check above ensures.
  if (const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    library.Fail("cannot initialise curl from", curl.easy_strerror(code));
  }
  library.Keep();
  return curl;
}

const CurlLibrary& Curl() {
  // A load that throws leaves this uninitialised, so the next request tries again.
  static const CurlLibrary library = LoadCurlLibrary(kLibCurl);
  return library;
}

}  // namespace wn6::update::net
