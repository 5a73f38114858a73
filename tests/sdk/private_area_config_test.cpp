// The private area settings record.
#include <gtest/gtest.h>

#include "vorn/PrivateAreaConfig.h"

namespace {

TEST(PrivateAreaConfig, KeepsWhatItIsGiven) {
  vorn::CPrivateAreaConfig config;
  EXPECT_STREQ(config.getPassword(), L"");
  EXPECT_EQ(config.getSize(), 0u);

  config.setPassword(L"secret");
  config.setHint(L"the usual");
  // 5 << 30 is 5368709120, more than 32 bits hold, so a narrowed size would show.
  config.setSize(5ull << 30);
  config.setSafeAreaLabel(L"PRIVATE");
  config.setPublicAreaLabel(L"A LONG PUBLIC LABEL");
  // Null leaves the earlier value in place.
  config.setPassword(nullptr);
  config.setSafeAreaLabel(nullptr);

  EXPECT_STREQ(config.getPassword(), L"secret");
  EXPECT_EQ(config.getSize(), 5ull << 30);
  EXPECT_STREQ(config.getSafeAreaLabel(), "PRIVATE");
  // Labels are narrowed and cut to 11 characters, the length of a FAT volume label.
  EXPECT_STREQ(config.getPublicAreaLabel(), "A LONG PUBL");
}

}  // namespace
