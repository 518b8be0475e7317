/*
 * Parses absolute URLs into normalised parts, writes them back, and recognises loopback hosts.
 * parse_url trims the input, takes the scheme, cuts off fragment and query, then splits the
 * authority from the path; parse_host and parse_path handle those two. The scheme decides much of
 * this: special ones accept a backslash as a separator and have their hosts read as domains or
 * IPv4 addresses. Parts are stored already encoded, so Url::text only joins them, and
 * is_loopback_host can compare plain strings.
 */
#include "util/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace vantorel {

namespace {

// These helpers know ASCII alone and ignore the locale. A byte above 0x7F, which may be a negative
// char, simply fails the range tests.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Valid only for characters that passed is_hex: "B" is lowered to "b" and gives 11.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it needs its own test.
bool special_scheme(std::string_view s) { return default_port(s).has_value() || s == "file"; }

// C0 controls, space, the characters of `extra`, and every byte above 0x7E.
std::string percent_encode(std::string_view in, std::string_view extra) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (char ch : in) {
    // The unsigned value keeps the table index within 0 to 15: byte 0xC3 becomes "%C3". "%" is in
    // none of the sets used here, so an existing "%20" is not escaped twice.
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// One IPv4 part: decimal, octal with a leading 0, or hexadecimal with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", is not a number, while a bare "0x" counts as zero further down.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * radix + d;
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // stays "too big" without overflowing
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// A host whose last label is a number is read as an IPv4 address (or fails).
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4". An empty string has no label
  // to judge.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  return ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // Drops the empty part after one trailing dot, in step with ends_in_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("an IPv4 address has more than four parts");
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return err("an IPv4 address part is not a number");
    nums.push_back(*n);
  }
  for (size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return err("an IPv4 address part is out of range");
  // The last part fills all the bytes that the earlier parts leave. For "127.1" that is three
  // bytes, so the limit is 256^3; for four parts it is 256.
  std::uint64_t limit = 1;
  for (size_t i = 0; i < 5 - nums.size(); ++i) limit *= 256;
  if (nums.back() >= limit) return err("an IPv4 address is out of range");
  std::uint64_t v = nums.back();
  // Earlier parts go to the top bytes: in "127.1", 127 is shifted by 24 and the last part adds 1,
  // giving 127.0.0.1.
  for (size_t i = 0; i + 1 < nums.size(); ++i) v += nums[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string ipv4_text(std::uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." + std::to_string((v >> 8) & 255) +
         "." + std::to_string(v & 255);
}

using Ipv6 = std::array<std::uint16_t, 8>;

Result<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 a{};
  int piece = 0;
  // Index of the first piece after "::", or empty while none was seen. The "::" itself takes up
  // one slot in the array.
  std::optional<int> compress;
  size_t i = 0;
  auto fail = [] { return err("invalid IPv6 address"); };
  if (i < in.size() && in[i] == ':') {
    if (i + 1 >= in.size() || in[i + 1] != ':') return fail();
    i += 2;
    compress = ++piece;
  }
  while (i < in.size()) {
    if (piece == 8) return fail();
    if (in[i] == ':') {
      // A second "::" would leave the number of zeros on each side open.
      if (compress) return fail();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int len = 0;
    while (len < 4 && i < in.size() && is_hex(in[i])) {
      value = value * 16 + hex_value(in[i]);
      ++i;
      ++len;
    }
    if (i < in.size() && in[i] == '.') {
      if (len == 0) return fail();
      // The digits just read as hex belong to a decimal IPv4 tail, so go back and read them again.
      i -= len;
      // The tail fills two pieces, so it may start at piece 6 at the latest.
      if (piece > 6) return fail();
      int seen = 0;
      while (i < in.size()) {
        std::optional<unsigned> v4;
        if (seen > 0) {
          if (in[i] == '.' && seen < 4) ++i;
          else return fail();
        }
        if (i >= in.size() || !is_digit(in[i])) return fail();
        while (i < in.size() && is_digit(in[i])) {
          unsigned n = in[i] - '0';
          if (!v4) v4 = n;
          else if (*v4 == 0) return fail();
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return fail();
          ++i;
        }
        // Two decimal parts share one piece: "1.2" becomes 1 * 256 + 2 = 0x0102. The piece index
        // moves on after the second and fourth part.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return fail();
      break;
    }
    if (i < in.size() && in[i] == ':') {
      ++i;
      // A single colon at the very end has no piece after it.
      if (i >= in.size()) return fail();
    } else if (i < in.size()) {
      return fail();
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after "::" to the end of the array, last one first, and zeros take their
    // place. For "::1", compress is 1 and piece is 2, so one swap takes the 1 from a[1] to a[7].
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return a;
}

std::string ipv6_text(const Ipv6& a) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero piece is written as "0". The strict comparison keeps the
  // first of two equally long runs.
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // Past the start, the piece before has already written one colon, so one more completes the
      // "::", as in "1::2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", a[i]);
    out += buf;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The explicit length is needed because the text starts with a NUL character, where a plain C
// string would end.
constexpr std::string_view kForbiddenHost = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

Result<std::pair<HostKind, std::string>> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // The brackets are part of the input here and also of the returned text.
    if (input.back() != ']') return err("an IPv6 address is not closed by \"]\"");
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return err(a.error());
    return std::pair{HostKind::ipv6, ipv6_text(*a)};
  }
  if (!special) {
    // Hosts of other schemes are not decoded, lower-cased or read as IPv4; they are checked and
    // escaped only.
    for (char c : input)
      if (kForbiddenHost.find(c) != std::string_view::npos) return err("the host holds a forbidden character");
    return std::pair{HostKind::opaque, percent_encode(input, "")};
  }
  // Decoding comes first, so the checks below see the real characters: "a%2Fb" becomes "a/b" and
  // is refused for its slash.
  std::string domain = percent_decode(input);
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), reinterpret_cast<uint8_t**>(&out),
                            IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return err(std::string("the host is not a valid domain: ") + idn2_strerror(rc));
    // The string takes its own copy before the library's buffer is freed.
    domain = out;
    idn2_free(out);
  }
  for (auto& c : domain) c = lower(c);
  if (domain.empty()) return err("empty host");
  for (char c : domain) {
    auto u = static_cast<unsigned char>(c);
    // A "%" still present after decoding is a broken or doubled escape, such as "%zz" or "%2541".
    if (kForbiddenHost.find(c) != std::string_view::npos || u < 0x20 || u == '%' || u == 0x7F)
      return err("the host holds a forbidden character");
  }
  if (ends_in_number(domain)) {
    auto v4 = parse_ipv4(domain);
    if (!v4) return err(v4.error());
    return std::pair{HostKind::ipv4, ipv4_text(*v4)};
  }
  return std::pair{HostKind::domain, domain};
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
// Dots escaped as "%2e" in either case count as dots, so an escaped ".." cannot stay in the path
// as an ordinary segment.
bool double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments after the host; "." and ".." resolved.
std::string parse_path(std::string_view in, bool special) {
  std::vector<std::string> segs;
  if (in.empty()) return special ? "/" : "";
  // `in` starts with a separator.
  size_t i = 1;
  for (;;) {
    size_t end = i;
    while (end < in.size() && in[end] != '/' && !(special && in[end] == '\\')) ++end;
    std::string_view seg = in.substr(i, end - i);
    bool last = end >= in.size();
    if (double_dot(seg)) {
      // With no segment left, ".." does nothing, so a path cannot climb above its root.
      if (!segs.empty()) segs.pop_back();
      // A final dot segment names a folder, and the empty segment keeps the trailing slash:
      // "/a/b/.." becomes "/a/".
      if (last) segs.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segs.emplace_back();
    } else {
      segs.push_back(percent_encode(seg, kPathSet));
    }
    if (last) break;
    i = end + 1;
  }
  std::string out;
  for (auto& s : segs) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::string Url::text() const {
  std::string out = scheme + ":";
  if (has_host() || scheme == "file") {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  // Without a host, a path starting with "//" would read back as a host.
  else if (path.starts_with("//"))
    out += "/.";
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string in;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  Url url;
  size_t i = 0;
  if (in.empty() || !is_alpha(in[0])) return err("relative URL without a base");
  while (i < in.size() && (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.')) ++i;
  if (i >= in.size() || in[i] != ':') return err("relative URL without a base");
  for (size_t k = 0; k < i; ++k) url.scheme += lower(in[k]);
  // rest, and the views cut from it below, point into in, which must stay unchanged from here on.
  std::string_view rest = std::string_view(in).substr(i + 1);

  // Query and fragment are cut off first; they never hold the host or path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment goes before the query, so a "?" after "#" belongs to the fragment.
    url.fragment = percent_encode(rest.substr(hash + 1), " \"<>`");
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = percent_encode(rest.substr(q + 1), " \"#<>'");
    rest = rest.substr(0, q);
  }

  const bool special = url.special();
  auto is_sep = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::string_view authority;
  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    authority = rest.substr(0, end);
    rest = rest.substr(end);
    has_authority = true;
    if (authority.empty()) return err("empty host");
  } else if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
    rest.remove_prefix(2);
    size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    authority = rest.substr(0, end);
    rest = rest.substr(end);
    has_authority = true;
  } else if (!special) {
    // An opaque path: "mailto:x", or a host name taken for a scheme ("example.com:8080").
    url.path = percent_encode(rest, "");
    return url;
  }

  if (has_authority) {
    std::string_view hostport = authority;
    // The last "@" ends the user info, and earlier ones are escaped: "u@v@host" has the user name
    // "u%40v".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      hostport = authority.substr(at + 1);
      // The first colon splits name from password; later ones are escaped into the password.
      auto colon = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
      if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
      if (special && hostport.empty()) return err("empty host");
      // Browsers refuse user names in file URLs; kept, they would be written before no host.
      if (url.scheme == "file") return err("a file URL has no user name");
    }
    std::string_view host = hostport, port;
    bool has_port = false;
    // The colons inside brackets belong to the address, so a port is looked for only after "]".
    if (!hostport.empty() && hostport.front() == '[') {
      auto close = hostport.find(']');
      if (close == std::string_view::npos) return err("an IPv6 address is not closed by \"]\"");
      host = hostport.substr(0, close + 1);
      std::string_view after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return err("invalid characters after an IPv6 address");
        port = after.substr(1);
        has_port = true;
      }
    } else if (auto colon = hostport.find(':'); colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon + 1);
      has_port = true;
    }
    // Browsers refuse a port in a file URL; kept, it would be written after no host.
    if (has_port && url.scheme == "file") return err("a file URL has no port");
    if (has_port && !port.empty()) {
      if (!std::all_of(port.begin(), port.end(), is_digit)) return err("invalid port number");
      unsigned long n = 0;
      for (char c : port) {
        n = n * 10 + (c - '0');
        // Testing inside the loop keeps n from overflowing on a long run of digits.
        if (n > 65535) return err("invalid port number");
      }
      // Port 443 is dropped for https but kept for ws. A scheme without a default port keeps
      // whatever was given.
      if (default_port(url.scheme) != static_cast<std::uint16_t>(n)) url.port = static_cast<std::uint16_t>(n);
    }
    if (host.empty()) {
      // Only a file URL or one with a non-special scheme may go on without a host.
      if (special && url.scheme != "file") return err("empty host");
      // Browsers refuse "x://:/" too, not only "x://:1/".
      if (has_port) return err(port.empty() ? "empty host" : "a port without a host");
    } else {
      auto h = parse_host(host, special);
      if (!h) return err(h.error());
      url.host_kind = h->first;
      url.host = h->second;
      if (url.scheme == "file" && url.host == "localhost") {
        url.host.clear();
        url.host_kind = HostKind::none;
      }
    }
  }
  url.path = parse_path(rest, special);
  if (!special && rest.empty()) url.path.clear();
  return url;
}

bool is_loopback_host(const Url& url) {
  switch (url.host_kind) {
    case HostKind::domain:
      return url.host == "localhost";
    case HostKind::ipv4:
      return url.host.rfind("127.", 0) == 0;
    case HostKind::ipv6:
      return url.host == "[::1]";
    default:
      return false;
  }
}

}  // namespace vantorel
