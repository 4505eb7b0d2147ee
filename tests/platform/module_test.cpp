/*
 * Loads the system's maths library through CModule, once as a copy asked for by a backslashed .dll
 * path and once by bare name, and checks path resolution, symbol lookup, error text and moving.
 */
#include "platform/module.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string SystemLibm() {
  for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6"})
    if (std::filesystem::exists(p)) return p;
  // Empty when neither path exists; the caller asserts on that before copying.
  return "";
}

}  // namespace

TEST(Module, DllNameFallsBackToTheSharedObjectBesideIt) {
  std::string libm = SystemLibm();
  ASSERT_FALSE(libm.empty());
  TempDir dir;
  std::filesystem::copy_file(libm, dir.file("mathlib.so"));
  std::string dll = dir.file("mathlib.dll");
  // With backslashes and the .dll ending, the name matches no file on disk as it stands, so
  // loading depends on ResolveModulePath.
  for (char& c : dll)
    if (c == '/') c = '\\';
  EXPECT_EQ(ResolveModulePath(dll), dir.file("mathlib.so"));

  CModule m;
  ASSERT_TRUE(m.Load(dll)) << m.Error();
  auto cosine = m.Function<double (*)(double)>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(m.Symbol("no_such_symbol_here"), nullptr);
  EXPECT_FALSE(m.Error().empty());

  CModule moved = std::move(m);
  EXPECT_FALSE(m.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
}

TEST(Module, MissingLibraryIsAnErrorAndBareNamesUseTheSystemSearch) {
  TempDir dir;
  CModule m;
  EXPECT_FALSE(m.Load(dir.file("absent.dll")));
  EXPECT_FALSE(m.IsLoaded());
  EXPECT_FALSE(m.Error().empty());
  EXPECT_EQ(ResolveModulePath("libm.so.6"), "libm.so.6");
  EXPECT_TRUE(m.Load("libm.so.6")) << m.Error();
  EXPECT_EQ(m.Symbol("cos") != nullptr, true);
}
