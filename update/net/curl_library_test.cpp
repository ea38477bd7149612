#include "update/net/curl_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/net/http_client.h"

namespace wn6::update::net {
namespace {

TEST(CurlLibraryTest, ALibraryThatCannotServeAsCurlIsAClearError) {
  struct Case {
    const char* file_name;
    // Parts the message must hold: the library asked for and the loader's reason.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"libwn6-does-not-exist.so",
       {"the HTTP client cannot load curl from libwn6-does-not-exist.so: ",
        "cannot open shared object file"}},
      // Loads, but is not curl: the first missing function is named.
      {"libc.so.6",
       {"the HTTP client cannot use curl from libc.so.6: ", "undefined symbol: curl_global_init"}},
  };
  for (const Case& c : cases) {
    try {
      LoadCurlLibrary(c.file_name);
      ADD_FAILURE() << c.file_name << " loaded as curl";
    } catch (const HttpTransportException& e) {
      for (const std::string& part : c.expected) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos)
            << c.file_name << ": " << e.what();
      }
    }
  }
}

TEST(CurlLibraryTest, TheProcessCurlIsRecentEnough) {
  const curl_version_info_data* info = Curl().version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  EXPECT_GE(info->version_num, kMinimumCurlVersion) << info->version;
  EXPECT_EQ(&Curl(), &Curl()) << "loaded once";
}

}  // namespace
}  // namespace wn6::update::net
