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
  // The overlay must show a hint within a frame while the call, the recording
  // and the transcription load the machine. Its cards are cheap to paint on
  // the CPU; composited with GL (a software GL where no driver serves WebKit)
  // its frames came several times later under load.
  for (auto& w : c.windows)
    if (w.label == "overlay") w.gl_compositing = false;
  return c;
}

}  // namespace vantorel
