#include "util/lazy_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <vector>

namespace vantorel {

VoidResult LazyLibrary::load() {
  std::call_once(once_, [this] {
    std::vector<void*> handles;
    for (std::size_t k = 0; k < soname_count_; ++k) {
      const char* so = sonames_[k];
      // The executable's run path finds the libraries shipped beside the build.
      void* h = ::dlopen(so, RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        const char* why = ::dlerror();
        error_ = std::string("Не удалось загрузить библиотеку ") + so + ": " + (why ? why : "неизвестная ошибка");
        return;
      }
      handles.push_back(h);
    }
    std::vector<void*> found(count_, nullptr);
    for (std::size_t i = 0; i < count_; ++i) {
      for (void* h : handles)
        if ((found[i] = ::dlsym(h, symbols_[i]))) break;
      if (!found[i]) {
        error_ = std::string("В библиотеке ") + sonames_[0] + " нет функции " + symbols_[i];
        return;
      }
    }
    handles_ = std::move(handles);
    // Entry points already jump through the table: each slot changes in one store.
    for (std::size_t i = 0; i < count_; ++i)
      std::atomic_ref<void*>(table_[i]).store(found[i], std::memory_order_release);
  });
  if (!error_.empty()) return err(error_);
  return {};
}

std::string LazyLibrary::file_of(const char* symbol) const {
  for (void* h : handles_) {
    Dl_info info{};
    if (void* s = ::dlsym(h, symbol); s && ::dladdr(s, &info) && info.dli_fname) return info.dli_fname;
  }
  return {};
}

void* LazyLibrary::bind(std::size_t index) {
  if (auto loaded = load(); !loaded) {
    std::fprintf(stderr, "fatal: %s\n", loaded.error().c_str());
    std::fflush(stderr);
    ::_exit(127);
  }
  return std::atomic_ref<void*>(table_[index]).load(std::memory_order_acquire);
}

}  // namespace vantorel

// The generated entry points call this with their library and their index.
extern "C" void* vantorel_lazy_bind(vantorel::LazyLibrary* library, std::size_t index) {
  return library->bind(index);
}
