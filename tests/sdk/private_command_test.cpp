/*
 * Checks who owns a private command's data buffer and how its length, capacity and parameter block
 * behave when a command is built, copied, assigned or given another buffer. A command either
 * allocates a zeroed buffer or borrows the caller's. Copies of an owning command get their own
 * memory, while copies of a borrowing one share the same pointer. The remaining tests push sizes
 * past the limits and check that the stored state stays within them.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "CommandTestSupport.h"
#include "commands/PrivateCommand.h"

namespace {

using namespace vorn;

std::vector<BYTE> bytesOf(const BYTE* data, DWORD size) { return std::vector<BYTE>(data, data + size); }

// Bytes count up from start and wrap after 255, so the pattern repeats every 256 bytes.
std::vector<BYTE> pattern(std::size_t size, BYTE start = 1) {
  std::vector<BYTE> bytes(size);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

TEST(CPrivateCommand, OwnedBufferStartsZeroedAndBorrowedOneIsTheCallers) {
  CQ5PrivateCommand owned(512, 0x361, DIRECTION_IN, NO_LUN, 2500);
  EXPECT_TRUE(owned.ownsData());
  EXPECT_EQ(owned.getDataCapacity(), 512u);
  EXPECT_EQ(bytesOf(owned.getData(), 512), std::vector<BYTE>(512, 0));
  EXPECT_EQ(bytesOf(owned.getParams(), owned.getParamsSize()), std::vector<BYTE>(Q5_PARAMS_SIZE, 0));
  EXPECT_EQ(owned.getTimeout(), 2500u);
  EXPECT_FALSE(owned.isNoStatus());
  EXPECT_FALSE(owned.isSingleReply());

  BYTE buffer[40] = {};
  CKAVPrivateCommand borrowed(buffer, sizeof(buffer), 0x100, DIRECTION_IN, NO_LUN);
  EXPECT_FALSE(borrowed.ownsData());
  EXPECT_EQ(borrowed.getData(), buffer);
  EXPECT_EQ(borrowed.getParamsSize(), KAV_PARAMS_SIZE);
  EXPECT_EQ(borrowed.getTimeout(), 0u);

  // A size of 0 allocates nothing, so the data pointer is null and not an empty block.
  CQ5PrivateCommand empty(0, 0xA5, DIRECTION_NONE, NO_LUN, 0);
  EXPECT_EQ(empty.getData(), nullptr);
  EXPECT_EQ(empty.getDataSize(), 0u);
}

TEST(CPrivateCommand, CopyTakesTheOwnedBufferAtItsCurrentLength) {
  CQ5PrivateCommand source(512, 0x42, DIRECTION_OUT, 1, 50000);
  const auto data = pattern(512);
  std::copy(data.begin(), data.end(), source.getData());
  const auto params = pattern(Q5_PARAMS_SIZE, 0x10);
  source.setParams(params.data(), Q5_PARAMS_SIZE);
  source.setNoStatus(true);
  source.setSingleReply(true);
  // This shortens the length in use and leaves the capacity at 512, which lets the copy below show
  // which of the two it takes.
  ASSERT_TRUE(source.setDataSize(24));

  const CQ5PrivateCommand copy(source);
  EXPECT_NE(copy.getData(), source.getData());
  EXPECT_EQ(copy.getDataSize(), 24u);
  // Copy construction allocates just the 24 bytes in use, so a copy cannot grow back to 512.
  // Assignment differs: it keeps the source's full capacity.
  EXPECT_EQ(copy.getDataCapacity(), 24u);
  EXPECT_EQ(bytesOf(copy.getData(), 24), std::vector<BYTE>(data.begin(), data.begin() + 24));
  EXPECT_NE(copy.getParams(), source.getParams());
  EXPECT_EQ(bytesOf(copy.getParams(), Q5_PARAMS_SIZE), params);
  EXPECT_EQ(copy.getCode(), 0x42);
  EXPECT_EQ(copy.getDirection(), DIRECTION_OUT);
  EXPECT_EQ(copy.getLun(), 1);
  EXPECT_EQ(copy.getTimeout(), 50000u);
  EXPECT_TRUE(copy.isNoStatus());
  EXPECT_TRUE(copy.isSingleReply());

  BYTE buffer[16] = {};
  const CKAVPrivateCommand borrowed(buffer, sizeof(buffer), 0x40, DIRECTION_IN, NO_LUN);
  // Sharing means the caller's buffer must outlive both commands.
  const CKAVPrivateCommand sharing(borrowed);
  EXPECT_EQ(sharing.getData(), buffer);
  EXPECT_FALSE(sharing.ownsData());
}

TEST(CPrivateCommand, AssignmentReplacesTheTargetsBuffer) {
  // The CD writer assigns a shorter last chunk over the command in use.
  CQ5PrivateCommand inUse(64 * 2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
  CQ5PrivateCommand lastChunk(3 * 2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
  const auto data = pattern(3 * 2048);
  std::copy(data.begin(), data.end(), lastChunk.getData());
  ASSERT_TRUE(lastChunk.setDataSize(2048));
  inUse = lastChunk;
  EXPECT_NE(inUse.getData(), lastChunk.getData());
  EXPECT_EQ(inUse.getDataSize(), 2048u);
  // The target takes the source's capacity of 6144 along with its length of 2048, which is why the
  // length can be raised again below.
  EXPECT_EQ(inUse.getDataCapacity(), 3u * 2048);
  EXPECT_EQ(bytesOf(inUse.getData(), 2048), std::vector<BYTE>(data.begin(), data.begin() + 2048));
  EXPECT_TRUE(inUse.setDataSize(3 * 2048));

  BYTE buffer[100] = {};
  const CQ5PrivateCommand borrowed(buffer, sizeof(buffer), 0x6A, DIRECTION_OUT, NO_LUN, 0);
  // A borrowing source turns an owning target into a borrower of the same buffer.
  inUse = borrowed;
  EXPECT_EQ(inUse.getData(), buffer);
  EXPECT_FALSE(inUse.ownsData());
  EXPECT_EQ(inUse.getDataCapacity(), 100u);

  // Going through a reference keeps compilers from warning about the self-assignment. It must not
  // free the buffer before copying from it.
  CQ5PrivateCommand& self = lastChunk;
  lastChunk = self;
  EXPECT_EQ(bytesOf(lastChunk.getData(), 2048), std::vector<BYTE>(data.begin(), data.begin() + 2048));
  EXPECT_EQ(lastChunk.getDataCapacity(), 3u * 2048);
}

TEST(CPrivateCommand, ParametersNeverGoPastTheBlock) {
  const auto source = pattern(16, 0xA0);
  // An oversized block is cut, not refused: 10 bytes into a 9-byte block copies 9 and also
  // asserts. A null pointer or a zero size copies nothing and asserts.
  const struct {
    DWORD paramsSize;
    const BYTE* params;
    DWORD size;
    DWORD copied;
    bool accepted;
  } cases[] = {
      {Q5_PARAMS_SIZE, source.data(), 9, 9, true},   {Q5_PARAMS_SIZE, source.data(), 1, 1, true},
      {Q5_PARAMS_SIZE, source.data(), 10, 9, false}, {Q5_PARAMS_SIZE, source.data(), 0, 0, false},
      {Q5_PARAMS_SIZE, nullptr, 3, 0, false},        {KAV_PARAMS_SIZE, source.data(), 7, 7, true},
      {KAV_PARAMS_SIZE, source.data(), 16, 7, false},
  };
  for (const auto& c : cases) {
    cmdtest::AssertLog asserts;
    CPrivateCommand command(c.paramsSize, 0, 0x20, DIRECTION_NONE, NO_LUN, 0);
    command.setParams(c.params, c.size);
    // Starting from zeros also proves that the bytes after the copied ones are untouched.
    std::vector<BYTE> expected(c.paramsSize, 0);
    std::copy_n(source.begin(), c.copied, expected.begin());
    EXPECT_EQ(bytesOf(command.getParams(), c.paramsSize), expected) << c.size;
    if (c.accepted) {
      EXPECT_TRUE(asserts.expressions().empty()) << c.size;
    } else {
      // The text is the asserted expression itself, so renaming a variable in that assertion
      // breaks this test.
      EXPECT_EQ(asserts.expressions(), std::vector<std::wstring>{L"pParams && nSize>0 && nSize<=m_paramsSize"})
          << c.size;
    }
  }
}

TEST(CPrivateCommand, DataLengthNeverExceedsTheBufferItNames) {
  CQ5PrivateCommand command(512, 0x6A, DIRECTION_OUT, NO_LUN, 0);
  EXPECT_FALSE(command.setDataSize(513));
  // A refused length changes nothing.
  EXPECT_EQ(command.getDataSize(), 512u);
  EXPECT_TRUE(command.setDataSize(0));
  EXPECT_TRUE(command.setDataSize(512));

  // A borrowed buffer smaller than the old one: its own size is the limit.
  BYTE small[100] = {};
  command.setDataBuffer(small, sizeof(small));
  EXPECT_FALSE(command.ownsData());
  EXPECT_EQ(command.getData(), small);
  EXPECT_EQ(command.getDataCapacity(), 100u);
  EXPECT_FALSE(command.setDataSize(512));
  // The length was set to 100 along with the buffer, and the refused 512 left it there.
  EXPECT_EQ(command.getDataSize(), 100u);
}

}  // namespace
