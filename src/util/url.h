#pragma once
// Absolute URLs read the way browsers read them (the WHATWG URL Standard):
// scheme and host lower-cased, default ports dropped, dot segments resolved,
// an empty path of an http(s) URL becoming "/". Relative references are not
// supported: every input must carry its scheme.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantorel {

enum class HostKind { none, domain, ipv4, ipv6, opaque };

struct Url {
  std::string scheme;  // lower-case, without ":"
  std::string username;
  std::string password;
  HostKind host_kind = HostKind::none;
  std::string host;  // serialised: lower-case domain, dotted IPv4, "[...]" IPv6
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::string path;                   // "/" at least for http(s)
  std::optional<std::string> query;     // without "?"; present even when empty
  std::optional<std::string> fragment;  // without "#"; present even when empty

  bool has_host() const { return host_kind != HostKind::none; }
  bool special() const;
  // The serialised URL ("href").
  std::string text() const;
};

// Parses an absolute URL; the error says in English why the text is no URL.
Result<Url> parse_url(std::string_view input);

// "localhost" in any letter case, 127.0.0.0/8, or [::1].
bool is_loopback_host(const Url& url);

}  // namespace vantorel
