// The application with its own built pages, for the desktop tests that drive the real windows'
// pages: the desktop test binary embeds small fixture pages by default, and the shipped pages
// under a name of their own beside them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app_fixture.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> shipped_page_assets();
}

namespace vt_test {

// `adjust` changes the context before the application is built (an update feed and its key).
inline AppOptions shipped_pages(std::function<void(fw::AppContext&)> adjust = {}) {
  return shipped([adjust](std::unique_ptr<fw::Backend> backend) {
    fw::AppContext ctx = vantorel::build_app_context();
    ctx.assets = vantorel::generated::shipped_page_assets();
    if (adjust) adjust(ctx);
    return vantorel::build_app(std::move(backend), ctx);
  });
}

}  // namespace vt_test
