// Model archives as downloaded: the tar reader and the checks made on every
// entry before anything of it is written. Whatever the archive holds,
// nothing may appear outside the destination, and no link inside it.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands/download.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  std::string tmpl = (base / "vantorel-fuzz-archive.XXXXXX").string();
  g_root = ::mkdtemp(tmpl.data());
  fs::create_directories(g_root / "work" / "dest");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path work = g_root / "work", dest = work / "dest", archive = g_root / "in.tar.bz2";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)vantorel::extract_tar_bz2(archive, dest, 1 << 20);
  // The destination's parent holds nothing but the destination.
  for (const auto& e : fs::directory_iterator(work))
    if (e.path() != dest) std::abort();
  for (const auto& e : fs::recursive_directory_iterator(dest))
    if (e.is_symlink() || !(e.is_regular_file() || e.is_directory())) std::abort();
  fs::remove_all(dest);
  fs::create_directory(dest);
  return 0;
}
