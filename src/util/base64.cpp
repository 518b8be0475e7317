/*
 * Converts bytes to padded Base64 text and back. The encoder packs three bytes into 24 bits and
 * cuts them into four 6-bit indexes into the alphabet; the decoder reverses this through a table
 * built from that alphabet at compile time. Malformed text yields nullopt, never a partial result.
 */
#include "util/base64.h"

#include <array>

namespace vantorel {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> t{};
  // Zero is the valid value of 'A', so characters outside the alphabet, '=' included, need -1.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();
}  // namespace

std::string base64_encode(std::string_view in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int a = kTable[(unsigned char)in[i]], b = kTable[(unsigned char)in[i + 1]];
    if (a < 0 || b < 0) return std::nullopt;
    bool last = i + 4 == in.size();
    char c3 = in[i + 2], c4 = in[i + 3];
    if (last && c3 == '=' && c4 == '=') {
      // The low four bits of b carry no data here and must be zero: "QQ==" (16, 16) decodes to 65,
      // while "QR==" (16, 17) is refused.
      if (b & 15) return std::nullopt;
      out += static_cast<char>(a << 2 | b >> 4);
      break;
    }
    int c = kTable[(unsigned char)c3];
    if (c < 0) return std::nullopt;
    if (last && c4 == '=') {
      // With one '=', two bits of c are left over and must be zero.
      if (c & 3) return std::nullopt;
      out += static_cast<char>(a << 2 | b >> 4);
      out += static_cast<char>((b & 15) << 4 | c >> 2);
      break;
    }
    int d = kTable[(unsigned char)c4];
    if (d < 0) return std::nullopt;
    out += static_cast<char>(a << 2 | b >> 4);
    out += static_cast<char>((b & 15) << 4 | c >> 2);
    out += static_cast<char>((c & 3) << 6 | d);
  }
  return out;
}

}  // namespace vantorel
