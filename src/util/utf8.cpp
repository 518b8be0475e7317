/*
 * Validates UTF-8 and does the text operations that depend on where characters begin. One strict
 * scanner tells, for a byte index, either the length of the valid sequence there or how many bytes
 * form the invalid prefix, and the error text, lossy conversion, prefix cut and trimming are built
 * on it. Code points are decoded only for sequences the scanner accepted. The returned views point
 * into the caller's bytes and live no longer than those.
 */
#include "util/utf8.h"

#include <cstdint>

namespace vantorel {

namespace {

// Length of the valid sequence at `i`, or 0 with `bad` set to the number of
// bytes that form the invalid prefix (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t len;
  // Bounds for the second byte only. Some leads narrow them to keep out overlong forms, surrogates
  // and values above U+10FFFF: E0 80 fails because E0 needs A0 or more.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    unsigned char t = b(i + k);
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      // The offending byte is not counted, so a caller can resume at it: in E2 82 41, `bad` is 2
      // and the 41 is read next as a letter.
      bad = k;
      return 0;
    }
  }
  return len;
}

// Needs a `len` that sequence_at returned for this index. C2 A0 gives (2 << 6) | 0x20 = 0xA0.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default: return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

bool is_white(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t len = sequence_at(s, i, bad);
    if (len == 0) {
      unsigned char lead = static_cast<unsigned char>(s[i]);
      // A rejected byte lies outside `bad`, so reaching the end means truncation, unless the last
      // byte cannot be a lead: a final E2 82 is incomplete, a final FF invalid.
      if (i + bad == s.size() && lead >= 0xC2 && lead <= 0xF4)
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t len = sequence_at(s, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view s, std::size_t count) {
  std::size_t i = 0, n = 0, bad = 0;
  while (i < s.size() && n < count) {
    std::size_t len = sequence_at(s, i, bad);
    // An invalid byte counts as one character, which keeps the loop advancing.
    i += len == 0 ? 1 : len;
    ++n;
  }
  return s.substr(0, i);
}

std::string_view trim_unicode_start(std::string_view s) {
  std::size_t i = 0, bad = 0;
  while (i < s.size()) {
    std::size_t len = sequence_at(s, i, bad);
    if (len == 0 || !is_white(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_unicode(std::string_view s) {
  s = trim_unicode_start(s);
  // Walk back over whole sequences from the end.
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t bad = 0;
    std::size_t len = sequence_at(s, start, bad);
    // The sequence must end exactly where the text does: in 20 80 the space is found but the stray
    // 80 stops the trimming.
    if (len == 0 || start + len != s.size() || !is_white(decode_at(s, start, len))) break;
    s.remove_suffix(len);
  }
  return s;
}

bool has_control_characters(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace vantorel
