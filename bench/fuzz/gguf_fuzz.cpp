// The question detector's model file: its GGUF header, metadata and tensor
// table are read and checked before the model loader sees the file.
#include <cstdint>
#include <cstdio>

#include "commands/qdetect/llama_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
  if (!file) return 0;
  auto content = vantorel::qdetect::GgufContent::read(file);
  if (content) (void)content->tensor_count();
  std::fclose(file);
  return 0;
}
