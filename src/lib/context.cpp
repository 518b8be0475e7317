/*
 * Completes the generated application context by filling in the embedded assets, which the
 * generated code hands over through a separate function.
 */
#include "framework/context.h"
#include "lib/run.h"

namespace vantorel::generated {
fw::AppContext context_without_assets();
std::vector<fw::EmbeddedAsset> embedded_assets();
}  // namespace vantorel::generated

namespace vantorel {

fw::AppContext build_app_context() {
  fw::AppContext c = generated::context_without_assets();
  c.assets = generated::embedded_assets();
  return c;
}

}  // namespace vantorel
