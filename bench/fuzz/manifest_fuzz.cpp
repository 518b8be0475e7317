// Recording manifests read back from disk (and the records inside them). A
// manifest that reads must write out to a text that reads to the same manifest.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/native_recording/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = vantorel::read_manifest(text);
  if (!manifest) return 0;
  auto again = vantorel::read_manifest(vantorel::manifest_to_text(*manifest));
  if (!again || !(*again == *manifest)) std::abort();
  for (const auto& segment : manifest->segments) (void)segment.to_files();
  return 0;
}
