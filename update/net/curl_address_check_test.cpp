#include "update/net/curl_address_check.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/http_test_server.h"
#include "testing/read_all.h"
#include "testing/scoped_locale.h"
#include "update/net/http_client.h"

namespace wn6::update::net {
namespace {

using testing::HttpTestServer;
using testing::ScopedCtypeLocale;

std::string WithPort(std::string text, std::uint16_t port) {
  const std::string placeholder = "<port>";
  for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), std::to_string(port));
  }
  return text;
}

// The message of the refusal, or "sent" when the request went out and was answered.
std::string Outcome(HttpClient& client, const Uri& uri) {
  try {
    auto response = client.Send(HttpRequest::Get(uri), {});
    EXPECT_EQ(testing::ReadAll(*response), "x") << uri.ToString();
    return "sent";
  } catch (const HttpTransportException& e) {
    return e.Message();
  }
}

TEST(CurlAddressCheckTest, AnAddressCurlWouldSendElsewhereIsRefusedBeforeItIsSent) {
  // Each host below names no loopback address to our Uri, and the policy judged on it would
  // not treat it as one; curl maps it (IDNA) to 127.0.0.1 and would ask the server here.
  ScopedCtypeLocale utf8("C.UTF-8");
  HttpTestServer server;
  server.SetBody("/x", "x");
  HttpClient client;
  struct Case {
    std::string address;
    std::string outcome;  // "sent", or the refusal
  };
  const std::string elsewhere = "' as another server 'http://127.0.0.1:<port>'";
  const Case cases[] = {
      // Full-width digits and full stops.
      {"http://１２７．０．０．１:<port>/x",
       "curl reads 'http://１２７．０．０．１:<port>/x" + elsewhere},
      // Ideographic full stops between ASCII digits.
      {"http://127。0。0。1:<port>/x", "curl reads 'http://127。0。0。1:<port>/x" + elsewhere},
      // The same, percent-encoded: our Uri decodes the host first.
      {"http://127%E3%80%820.0.1:<port>/x", "curl reads 'http://127。0.0.1:<port>/x" + elsewhere},
      // A circled digit.
      {"http://127.0.0.%E2%91%A0:<port>/x", "curl reads 'http://127.0.0.①:<port>/x" + elsewhere},
      // A soft hyphen, which IDNA drops, inside a numeric host.
      {"http://127.0.0.1%C2%AD:<port>/x",
       "curl reads 'http://127.0.0.1\u00ad:<port>/x" + elsewhere},
      // Hosts that have no ASCII form: a character IDNA disallows, a byte that is no UTF-8.
      {"http://⒈27.0.0.1:<port>/x",
       "curl cannot read 'http://⒈27.0.0.1:<port>/x': no ASCII form of the host '⒈27.0.0.1'"},
      {"http://%FF:<port>/x",
       "curl cannot read 'http://\xFF:<port>/x': no ASCII form of the host '\xFF'"},
      // A password given to the server is named in neither refusal.
      {"http://player:secret@１２７．０．０．１:<port>/x",
       "curl reads 'http://***@１２７．０．０．１:<port>/x" + elsewhere},
      {"http://player:secret@%FF:<port>/x",
       "curl cannot read 'http://***@\xFF:<port>/x': no ASCII form of the host '\xFF'"},
      // Spellings our Uri writes in the form curl reads.
      {"http://127.0.0.1:<port>/x", "sent"},
      {"http://player:secret@127.0.0.1:<port>/x", "sent"},
      {"HTTP://127.0.0.1:<port>/x?a=1#top", "sent"},
      {"http://0x7f.1:<port>/x", "sent"},
      {"http://0177.0.0.1:<port>/x", "sent"},
      {"http://2130706433:<port>/x", "sent"},
      {"http://%31%32%37.0.0.1:<port>/x", "sent"},
      {"http://127.0.0.1:0<port>/x", "sent"},
  };
  for (const Case& c : cases) {
    const Uri uri = Uri::Parse(WithPort(c.address, server.Port()));
    EXPECT_EQ(Outcome(client, uri), WithPort(c.outcome, server.Port())) << c.address;
  }
  int sent = 0;
  for (const Case& c : cases) sent += c.outcome == "sent" ? 1 : 0;
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(sent)) << "a refused one went out";
}

TEST(CurlAddressCheckTest, InternationalHostsPassWhenCurlLooksUpTheirOwnAsciiForm) {
  const char* const hosts[] = {
      "https://bücher.example/",        "https://straße.example/a",
      "https://пример.испытание:8443/", "https://xn--bcher-kva.example/",
      "https://BÜCHER.example/",
  };
  {
    ScopedCtypeLocale utf8("C.UTF-8");
    for (const char* host : hosts) EXPECT_NO_THROW(RequireCurlReadsAlike(Uri::Parse(host))) << host;
    // Other letters with the same ASCII form are another name than the one the Uri holds.
    EXPECT_THROW(RequireCurlReadsAlike(Uri::Parse("https://ｂücher.example/")),
                 HttpTransportException);
  }
  // In a locale that is not UTF-8 curl cannot convert a host, and could not connect either.
  ScopedCtypeLocale c_locale("C");
  try {
    RequireCurlReadsAlike(Uri::Parse("https://bücher.example/"));
    ADD_FAILURE() << "accepted";
  } catch (const HttpTransportException& e) {
    EXPECT_EQ(e.Message(),
              "curl cannot read 'https://bücher.example/': no ASCII form of the host "
              "'bücher.example'");
  }
  EXPECT_NO_THROW(RequireCurlReadsAlike(Uri::Parse("https://xn--bcher-kva.example/")));
}

}  // namespace
}  // namespace wn6::update::net
