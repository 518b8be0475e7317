// The URL parser that decides where the provider, cabinet and download
// requests go. A parsed URL's text must parse again to the same URL, and the
// loopback answer must not change on the way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = vantorel::parse_url(text);
  if (!url) return 0;
  std::string href = url->text();
  auto again = vantorel::parse_url(href);
  if (!again) std::abort();
  if (again->text() != href) std::abort();
  if (again->host != url->host || again->port != url->port || again->scheme != url->scheme) std::abort();
  if (vantorel::is_loopback_host(*again) != vantorel::is_loopback_host(*url)) std::abort();
  return 0;
}
