// The helper library bound for real (libZRUtil.so, ZRUtil.dll) over a fresh
// working folder, for the profile-function suites.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "zrutil_binding.h"

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BindHelperLibraryFrom(testsupport::BinDir(), dir.path()), BindResult::kBound);
  }
  std::string Get(const char* section, const char* key, uint32_t capacity = 260, const char* def = nullptr) {
    std::string buf(capacity + 1, '\x7f');
    uint32_t size = capacity;
    g_ZRUtil.GetIniStringA(section, key, def, buf.data(), &size, "DevPath.ini");
    EXPECT_LT(std::char_traits<char>::length(buf.c_str()), static_cast<size_t>(capacity ? capacity : 1));
    return capacity ? std::string(buf.c_str()) : std::string();
  }
  testsupport::TempDir dir;
};
