// Libraries loaded on first use: the generated entry points pass every
// argument through, load the library once however many threads call first,
// and a library that cannot be loaded is an error the caller can show.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/lazy_library.h"

extern "C" {
double vt_lazy_fixture_mix(int a, double b, long c, float d, int e, int f, int g, int h, double i, double j, double k,
                           double l, double m, double n, double o, long p, double q);
double vt_lazy_fixture_sum(int count, ...);
}

namespace vantorel {
LazyLibrary& lazy_fixture_library();
}

namespace {

using ::testing::HasSubstr;

bool fixture_loaded() {
  void* h = ::dlopen(VANTOREL_LAZY_FIXTURE, RTLD_NOW | RTLD_NOLOAD);
  if (h) ::dlclose(h);
  return h != nullptr;
}

TEST(LazyLibrary, LoadsOnTheFirstCallAndPassesEveryArgument) {
  // Nothing in this binary has called into the library yet.
  EXPECT_FALSE(fixture_loaded());
  // Sum of k * k for k = 1..17, each argument carrying its own position.
  EXPECT_DOUBLE_EQ(vt_lazy_fixture_mix(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17), 1785.0);
  EXPECT_TRUE(fixture_loaded());
  // Bound now: the same call goes straight to the library.
  EXPECT_DOUBLE_EQ(vt_lazy_fixture_mix(-1, 0.5, 0, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.0625, 1, 2), 51.9375);
  EXPECT_DOUBLE_EQ(vt_lazy_fixture_sum(4, 1.5, 2.25, -0.75, 8.0), 11.0);
  EXPECT_TRUE(vantorel::lazy_fixture_library().load().ok());
}

TEST(LazyLibrary, ThreadsCallingFirstTogetherAllGetTheLibrary) {
  // Whether or not the case above ran first, every thread's answer is right.
  std::vector<double> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] { got[t] = vt_lazy_fixture_sum(3, 1.0 * t, 2.0, 0.5); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_DOUBLE_EQ(got[t], t + 2.5) << t;
}

TEST(LazyLibrary, AMissingLibraryOrFunctionIsAnErrorToShow) {
  struct Case {
    const char* soname;
    const char* symbol;
    const char* error;
  };
  const Case cases[] = {
      {"libvantorel-missing.so.7", "anything", "Не удалось загрузить библиотеку libvantorel-missing.so.7: "},
      {VANTOREL_LAZY_FIXTURE, "vt_lazy_fixture_absent", "нет функции vt_lazy_fixture_absent"},
  };
  for (const auto& c : cases) {
    const char* sonames[] = {c.soname};
    const char* symbols[] = {c.symbol};
    void* table[] = {nullptr};
    vantorel::LazyLibrary library("test", sonames, 1, symbols, table, 1);
    auto loaded = library.load();
    ASSERT_FALSE(loaded.ok()) << c.soname;
    EXPECT_THAT(loaded.error(), HasSubstr(c.error));
    // The answer stays the same, and the slot is left as it was.
    EXPECT_EQ(library.load().error(), loaded.error());
    EXPECT_EQ(table[0], nullptr);
  }
}

}  // namespace
