/*
 * Turns a requested page path into a decompressed body with its content type and, for HTML, a
 * policy header. serve_asset drives the rest: it normalises the path, looks candidates up in the
 * context's asset table, unpacks the first hit and passes HTML to apply_csp. That step edits the
 * body and builds the header together, so the nonces in both match. The context is only read, and
 * each call works on its own copies.
 */
#include "framework/assets.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <random>
#include <vector>

namespace fw {

std::uint64_t random_nonce() {
  std::uint64_t v = 0;
  // A short or failed read falls back to random_device, whose 32-bit values are joined into 64
  // bits.
  if (getrandom(&v, sizeof v, 0) != sizeof v) {
    std::random_device rd;
    v = (std::uint64_t(rd()) << 32) ^ rd();
  }
  return v;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size,
                                             std::size_t size_hint) {
  // The buffer cannot grow while decoding, so a size_hint below the real decompressed size gives
  // nullopt; a larger one is trimmed afterwards.
  std::string out(size_hint, '\0');
  size_t out_size = out.size();
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) ==
      BROTLI_DECODER_RESULT_SUCCESS) {
    out.resize(out_size);
    return out;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".js") || ends(".mjs")) return "text/javascript; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".json")) return "application/json; charset=utf-8";
  if (ends(".svg")) return "image/svg+xml; charset=utf-8";
  if (ends(".txt")) return "text/plain; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // A malformed or cut-off escape is copied as it stands: "%41" becomes "A", while "%4" and
    // "%zz" stay unchanged.
    if (in[i] == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
      out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

const EmbeddedAsset* find(const AppContext& ctx, const std::string& key) {
  for (const auto& a : ctx.assets)
    if (key == a.path) return &a;
  return nullptr;
}

// Replaces every placeholder with the same fresh nonce; returns how many.
int fill(std::string& html, std::string_view placeholder, const std::string& nonce) {
  int n = 0;
  // The search resumes behind the inserted nonce, so replaced text is not scanned again.
  for (size_t pos = html.find(placeholder); pos != std::string::npos;
       pos = html.find(placeholder, pos + nonce.size())) {
    html.replace(pos, placeholder.size(), nonce);
    ++n;
  }
  return n;
}

}  // namespace

std::string apply_csp(const AppContext& ctx, std::string& html, const NonceSource& nonce) {
  auto directives = ctx.csp;
  auto extend = [&](const std::string& name, std::string_view placeholder, bool with_hashes) {
    std::string value = std::to_string(nonce());
    int replaced = fill(html, placeholder, value);
    bool hashes = with_hashes && !ctx.script_hashes.empty();
    // With neither a placeholder filled nor hashes to add, the directive stays as configured, or
    // absent.
    if (replaced == 0 && !hashes) return;
    auto it = std::find_if(directives.begin(), directives.end(),
                           [&](auto& d) { return d.first == name; });
    if (it == directives.end()) {
      directives.emplace_back(name, "");
      // emplace_back may move the storage, so the iterator is taken anew.
      it = directives.end() - 1;
    }
    std::string& src = it->second;
    // The padding spaces make 'self' match as a whole source, even first or last. With sources
    // "https:" and nonce 42, the result is "https: 'self' 'nonce-42'".
    if ((" " + src + " ").find(" 'self' ") == std::string::npos) src = src.empty() ? "'self'" : src + " 'self'";
    if (replaced > 0) src += " 'nonce-" + value + "'";
    if (with_hashes)
      for (const auto& h : ctx.script_hashes) src += " " + h;
  };
  extend("script-src", kScriptNoncePlaceholder, true);
  extend("style-src", kStyleNoncePlaceholder, false);
  std::string header;
  for (const auto& [name, sources] : directives) {
    if (!header.empty()) header += "; ";
    header += name + " " + sources;
  }
  return header;
}

std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view path,
                                       const NonceSource& nonce) {
  // Cut before decoding, so an escaped "%3F" stays part of the name.
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  std::string p = percent_decode(path);
  if (p.empty() || p[0] != '/') p = "/" + p;
  const EmbeddedAsset* hit = nullptr;
  // "/settings" tries "/settings", "/settings.html", "/settings/index.html", then the main page,
  // which therefore also answers unknown paths.
  for (const std::string& key : {p, p + ".html", p + (p.back() == '/' ? "" : "/") + "index.html",
                                 std::string("/index.html")}) {
    if ((hit = find(ctx, key))) break;
  }
  if (!hit) return std::nullopt;
  auto body = brotli_decompress(hit->data, hit->size, hit->original_size);
  if (!body) return std::nullopt;
  // The type follows the key that was found, not the request, so "/settings" answered by
  // "/settings.html" is served as HTML.
  ServedAsset out{hit->path, content_type_for(hit->path), std::move(*body), std::nullopt};
  if (out.key.size() >= 5 && out.key.substr(out.key.size() - 5) == ".html")
    out.csp = apply_csp(ctx, out.body, nonce);
  return out;
}

}  // namespace fw
