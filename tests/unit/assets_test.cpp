/*
 * Checks how serve_asset finds a page or file, unpacks it, and sets its content type and content
 * security policy. The fixture fills an AppContext with a small table of Brotli-compressed assets,
 * as the function expects them. Tests then request paths, and some replace the policy, the script
 * hashes or the number source for nonces first.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/assets.h"

namespace fw {
namespace {

// Owns the bytes behind one table entry, which itself holds just pointers.
struct Packed {
  std::string path;
  std::vector<unsigned char> data;
  size_t size;
};

class AssetTable : public ::testing::Test {
 protected:
  void add(const std::string& path, const std::string& text) {
    // p->size goes in as the buffer's capacity and comes back as the compressed length, so the
    // table gets the real length although the vector stays larger.
    size_t n = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    auto p = std::make_unique<Packed>(Packed{path, std::vector<unsigned char>(n), n});
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &p->size, p->data.data()));
    // The entry points into *p. Moving the unique_ptr into keep leaves the object where it is, so
    // the pointers stay valid as keep grows; storing Packed by value could move the path text.
    ctx.assets.push_back({p->path.c_str(), p->data.data(), p->size, text.size()});
    keep.push_back(std::move(p));
  }
  void SetUp() override {
    ctx.csp = {{"default-src", "'self'"}, {"script-src", "'self'"}, {"style-src", "'self' 'unsafe-inline'"}};
    add("/index.html", "<html><body>main</body></html>");
    add("/overlay.html", "<style nonce=\"__VANTOREL_STYLE_NONCE__\"></style>overlay");
    add("/docs/index.html", "docs");
    add("/assets/a b.js", "console.log(1)");
    add("/assets/s.css", "body{}");
  }
  AppContext ctx;
  std::vector<std::unique_ptr<Packed>> keep;
};

TEST_F(AssetTable, LooksUpInOrderAndFallsBackToTheMainPage) {
  struct Case {
    const char* request;
    const char* key;
  };
  // The query and fragment are cut off and %20 is decoded before the lookup. An unknown path gets
  // the main page instead of an empty result.
  for (const auto& c : {Case{"/overlay.html", "/overlay.html"}, Case{"/overlay", "/overlay.html"},
                        Case{"/overlay?x=1#top", "/overlay.html"}, Case{"/docs", "/docs/index.html"},
                        Case{"/docs/", "/docs/index.html"}, Case{"/assets/a%20b.js", "/assets/a b.js"},
                        Case{"/nothing/here", "/index.html"}, Case{"/", "/index.html"}}) {
    auto a = serve_asset(ctx, c.request);
    ASSERT_TRUE(a) << c.request;
    EXPECT_EQ(a->key, c.key) << c.request;
  }
}

TEST_F(AssetTable, ServesDecompressedWithTextTypesInUtf8) {
  auto js = serve_asset(ctx, "/assets/a%20b.js");
  EXPECT_EQ(js->body, "console.log(1)");
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(js->csp.has_value());
  EXPECT_EQ(serve_asset(ctx, "/assets/s.css")->content_type, "text/css; charset=utf-8");
  EXPECT_EQ(serve_asset(ctx, "/")->content_type, "text/html; charset=utf-8");
}

TEST_F(AssetTable, FillsNoncesFreshForEachPage) {
  // The first draw, 42, goes to the script nonce and the second, 43, to the style nonce. Page and
  // policy must carry the same number, or a browser would not accept the nonce.
  std::uint64_t n = 41;
  auto a = serve_asset(ctx, "/overlay", [&] { return ++n; });
  ASSERT_TRUE(a->csp);
  // The script nonce is drawn but unused: no placeholder, no hashes, script-src untouched.
  EXPECT_EQ(*a->csp, "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-43'");
  EXPECT_NE(a->body.find("nonce=\"43\""), std::string::npos);
  EXPECT_EQ(a->body.find("__VANTOREL_STYLE_NONCE__"), std::string::npos);

  // Uses the default number source; the set merges repeats, so five entries mean five different
  // nonces.
  std::set<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    auto page = serve_asset(ctx, "/overlay");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*page->csp, m, std::regex("'nonce-([0-9]+)'")));
    seen.insert(m[1]);
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST_F(AssetTable, AddsSelfAndHashesToScripts) {
  // With no script-src to extend, one is created from 'self' and the hash. The 7 does not appear
  // because this page has no placeholder.
  ctx.csp = {{"default-src", "'none'"}};
  ctx.script_hashes = {"'sha256-abc'"};
  auto a = serve_asset(ctx, "/index.html", [] { return 7; });
  EXPECT_EQ(*a->csp, "default-src 'none'; script-src 'self' 'sha256-abc'");
}

}  // namespace
}  // namespace fw
