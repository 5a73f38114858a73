/*
 * Checks how a deposit record stores its texts. The type, hint and labels have fixed capacities
 * and cut longer input, while the password lives in a buffer that grows to fit and keeps its size
 * for shorter text. The tests build their own records and share no state, so they can run in any
 * order. The last one covers copying, assigning and self-assignment of records that own such a
 * buffer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vorn/DepositConfig.h"

namespace {

using namespace vorn;

TEST(CDepositConfig, NewRemovableRecordIsEmpty) {
  const CDepositConfigRemovable config;
  EXPECT_STREQ(config.getType(), L"REMOVABLE");
  EXPECT_EQ(config.getSize(), 0u);
  EXPECT_STREQ(config.getHint(), L"");
  EXPECT_STREQ(config.getSafeAreaLabel(), "");
  EXPECT_STREQ(config.getPublicAreaLabel(), "");
  EXPECT_STREQ(config.getPassword(), L"");
  // The capacity counts characters without the terminator and is 16 even before a password is set.
  EXPECT_EQ(config.getMaxPasswordLength(), 16u);
}

TEST(CDepositConfig, PasswordBufferGrowsAndIsZeroAfterThePassword) {
  CDepositConfigRemovable config;
  // Exactly 16 characters still fit, so the capacity must not change here.
  config.setPassword(L"0123456789abcdef");
  EXPECT_STREQ(config.getPassword(), L"0123456789abcdef");
  EXPECT_EQ(config.getMaxPasswordLength(), 16u);

  // Growth is to the exact length: 20 characters give a capacity of 20, not a doubled 32.
  config.setPassword(L"0123456789abcdefghij");
  EXPECT_STREQ(config.getPassword(), L"0123456789abcdefghij");
  EXPECT_EQ(config.getMaxPasswordLength(), 20u);

  config.setPassword(L"short");
  EXPECT_STREQ(config.getPassword(), L"short");
  EXPECT_EQ(config.getMaxPasswordLength(), 20u);
  // Reads one character past the capacity to include the terminator: 21 in all, the 5 of "short"
  // and 16 zeros. Without the zero fill, the tail of the longer password would still be in memory.
  const std::wstring buffer(config.getPassword(), config.getMaxPasswordLength() + 1);
  EXPECT_EQ(buffer, std::wstring(L"short") + std::wstring(16, L'\0'));

  // Null means "leave as it is"; it does not clear the password.
  config.setPassword(nullptr);
  EXPECT_STREQ(config.getPassword(), L"short");
}

TEST(CDepositConfig, FixedFieldsAreCutTerminatedAndLeaveNoOldTail) {
  // The type keeps 10 characters, which cuts this text right after the hyphen.
  CDepositConfig config(L"REMOVABLE-AND-MORE");
  EXPECT_STREQ(config.getType(), L"REMOVABLE-");

  config.setHint(std::wstring(40, L'h').c_str());
  EXPECT_EQ(std::wstring(config.getHint()), std::wstring(32, L'h'));
  config.setHint(L"hint");
  EXPECT_STREQ(config.getHint(), L"hint");
  config.setHint(nullptr);
  EXPECT_STREQ(config.getHint(), L"hint");

  // Both labels are 15 characters long and are cut to 11.
  config.setSafeAreaLabel("SAFE-LABEL-LONG");
  config.setPublicAreaLabel("PUBLIC-LABEL-15");
  EXPECT_STREQ(config.getSafeAreaLabel(), "SAFE-LABEL-");
  EXPECT_STREQ(config.getPublicAreaLabel(), "PUBLIC-LABE");
  config.setSafeAreaLabel("S");
  config.setPublicAreaLabel("");
  EXPECT_STREQ(config.getSafeAreaLabel(), "S");
  EXPECT_STREQ(config.getPublicAreaLabel(), "");
  config.setSafeAreaLabel(nullptr);
  EXPECT_STREQ(config.getSafeAreaLabel(), "S");

  const CDepositConfig untyped(nullptr);
  EXPECT_STREQ(untyped.getType(), L"");
}

// Copies own their password buffers: changing or destroying one leaves the
// other intact (a shared buffer would be freed twice).
TEST(CDepositConfig, CopiesAreDeep) {
  auto original = std::make_unique<CDepositConfigRemovable>();
  original->setPassword(L"a-password-of-twenty");
  original->setHint(L"hint");
  original->setSize(1 << 20);
  original->setSafeAreaLabel("SAFE");

  CDepositConfig copy(*original);
  CDepositConfigRemovable assigned;
  // These 42 characters make the target's buffer larger than the source's, yet after the
  // assignment the capacity is the source's 20.
  assigned.setPassword(L"a much longer password than the copied one");
  assigned = *original;
  copy.setPassword(L"changed");
  original.reset();

  EXPECT_STREQ(copy.getPassword(), L"changed");
  EXPECT_STREQ(assigned.getPassword(), L"a-password-of-twenty");
  EXPECT_EQ(assigned.getMaxPasswordLength(), 20u);
  EXPECT_STREQ(assigned.getHint(), L"hint");
  EXPECT_EQ(assigned.getSize(), 1u << 20);
  EXPECT_STREQ(assigned.getSafeAreaLabel(), "SAFE");
  EXPECT_STREQ(assigned.getType(), L"REMOVABLE");

  // Self-assignment would lose the password if the old buffer were released before it had been
  // copied.
  assigned = assigned;
  EXPECT_STREQ(assigned.getPassword(), L"a-password-of-twenty");
}

}  // namespace
