/*
 * Runs fixed tables of inputs through parse_url and is_loopback_host. The first test pins which
 * strings are accepted and the exact normalized text and host they give. The second feeds that
 * text back into parse_url and expects the same URL again, and the third asks is_loopback_host
 * about parsed URLs. The tests share no state, so a new case is just another row.
 */
#include "util/url.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

struct Case {
  const char* input;
  const char* href;  // nullptr: not a URL
  // The empty default serves the rejected rows, which leave it out and never have it compared.
  const char* host = "";
};

TEST(ParseUrl, ReadsUrlsTheWayBrowsersDo) {
  const Case cases[] = {
      {"https://Example.COM:443/", "https://example.com/", "example.com"},
      {"HTTP://LOCALHOST:8080", "http://localhost:8080/", "localhost"},
      {"  http://127.0.0.2:11434/v1/  ", "http://127.0.0.2:11434/v1/", "127.0.0.2"},
      {"http://[0:0:0:0:0:0:0:1]:9000/x", "http://[::1]:9000/x", "[::1]"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/", "[::ffff:7f00:1]"},
      {"http://127.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
      {"https://api.example.com/a/./b/../c", "https://api.example.com/a/c", "api.example.com"},
      {"https:\\\\host\\p", "https://host/p", "host"},
      {"https://h/a b", "https://h/a%20b", "h"},
      {"https://loc%61lhost/", "https://localhost/", "localhost"},
      {"https://пример.рф/", "https://xn--e1afmkfd.xn--p1ai/", "xn--e1afmkfd.xn--p1ai"},
      {"https://u:p@h/", "https://u:p@h/", "h"},
      {"https://h/?", "https://h/?", "h"},
      {"https://h/#", "https://h/#", "h"},
      {"localhost:8080", "localhost:8080", ""},  // a scheme and an opaque path
      {"mailto:someone", "mailto:someone", ""},
      {"ftp://files.example/", "ftp://files.example/", "files.example"},
      {"127.0.0.1:8080", nullptr},
      {"//host/path", nullptr},
      {"", nullptr},
      {"https://", nullptr},
      {"https://h:65536/", nullptr},
      {"https://h:12a/", nullptr},
      {"http://256.0.0.1/", nullptr},
      {"http://1.2.3.4.5/", nullptr},
      {"http://[::1/", nullptr},
      {"http://a<b/", nullptr},
      // No host before the port separator, in any scheme.
      {"x://://h:1/", nullptr},
      {"x://:/p", nullptr},
      {"x://:1/p", nullptr},
      {"file://localhost:1/", nullptr},
      {"file://h:/", nullptr},
      {"file://u@localhost/", nullptr},
      // Without a host, a path that starts with "//" keeps a "/." before it.
      {"x:////h:1/p", "x:/.//h:1/p", ""},
      {"x:/.//h/", "x:/.//h/", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    // A rejected input has no URL to look at, so the row ends here, before the lines that
    // dereference the result.
    if (!c.href) {
      EXPECT_FALSE(url.ok()) << c.input << " read as " << (url ? url->text() : "");
      continue;
    }
    // ASSERT leaves the whole test on failure, which keeps the next lines from reading a URL that
    // isn't there.
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->text(), c.href) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
  }
}

// Requests go to a URL's text, checks look at the parsed URL: the text must
// read back as the same URL, host and all.
TEST(ParseUrl, TextReadsBackAsTheSameUrl) {
  const char* inputs[] = {
      "x:////h:1/p", "x:/.//h/", "x://h:1//p", "x:///p", "file:////h/p", "file://localhost/p", "https://h//p", "mailto://x",
      "http://u:p@127.0.0.1:8080/a?q#f",
  };
  for (const char* input : inputs) {
    auto url = parse_url(input);
    ASSERT_TRUE(url.ok()) << input << ": " << url.error();
    auto again = parse_url(url->text());
    ASSERT_TRUE(again.ok()) << input << " wrote " << url->text() << ": " << again.error();
    EXPECT_EQ(again->text(), url->text()) << input;
    EXPECT_EQ(again->host, url->host) << input;
    EXPECT_EQ(again->port, url->port) << input;
  }
}

TEST(ParseUrl, TellsLoopbackHosts) {
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost/", true},      {"http://LocalHost:1/", true}, {"http://127.0.0.1/", true},
      {"http://127.255.255.254/", true}, {"http://[::1]/", true},        {"http://localhost.localdomain/", false},
      {"http://128.0.0.1/", false},      {"http://[::2]/", false},       {"http://192.168.1.10/", false},
      {"http://127.example/", false},
  };
  for (const auto& [text, loopback] : cases) {
    auto url = parse_url(text);
    ASSERT_TRUE(url.ok()) << text;
    EXPECT_EQ(is_loopback_host(*url), loopback) << text;
  }
}

}  // namespace
}  // namespace vantorel
