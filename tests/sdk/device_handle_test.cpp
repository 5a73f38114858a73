/*
 * Tests a device handle that opens on demand, a pointer wrapper that hands over ownership when
 * copied, and the byte order helpers. The fixture resets the machine and creates two files, and
 * its record returns their paths when a handle asks for a type and a letter index. The handle
 * tests then follow one opened handle through reuse, closing, cloning and destruction. They call
 * CloseHandle on the raw value to learn whether it was still open, so that check also releases a
 * handle that was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <windows.h>

#include "CommandTestSupport.h"
#include "platform/Machine.h"
#include "transport/AutoPtr.h"
#include "transport/ByteOrder.h"
#include "transport/DeviceHandle.h"
#include "transport/DriveKind.h"

namespace {

using namespace vorn;
using cmdtest::FakeRecord;

constexpr DWORD READ_WRITE = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The creating handle shares nothing, so it must be closed before a test opens the same file.
// ASSERT_NE leaves this helper alone, not the calling test.
void makeFile(const wchar_t* path) {
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

class CDeviceHandleTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    makeFile(L"C:\\default.bin");
    makeFile(L"C:\\letter.bin");
    record.mask = 1u << 4;  // E
    // The second part of the key is the letter index, 4 for E; -1 asks for the default path.
    record.paths[{0, -1}] = L"C:\\default.bin";
    record.paths[{0, 4}] = L"C:\\letter.bin";
  }

  FakeRecord record;
};

TEST_F(CDeviceHandleTest, OpensTheRecordsPathForATypeOnce) {
  CDeviceHandle handle(&record, true, READ_WRITE, SHARE_ALL);
  EXPECT_FALSE(handle.isOpen());
  const HANDLE opened = handle.openByType(0, -1);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  // An open handle is returned as it is, even for another letter index, and the record is not
  // asked for a path again.
  EXPECT_EQ(handle.openByType(0, 4), opened);
  EXPECT_EQ(record.pathRequests, 1);
  handle.close();
  EXPECT_FALSE(handle.isOpen());
  // Closing the raw value fails because close() has already released it.
  EXPECT_FALSE(CloseHandle(opened));
}

TEST_F(CDeviceHandleTest, APathThatDoesNotOpenIsLoggedAndLeavesItClosed) {
  static sdktest::RecordingOutput output;
  // Both statics live until the process ends: the log singleton is given a pointer to the output,
  // and the flag keeps a repeated run of the test from registering the name twice.
  static const bool added = CLogHandlerSingleton::instance().addOutput("device-handle-errors", &output, LOG_ERROR);
  ASSERT_TRUE(added);
  output.lines.clear();
  CDeviceHandle handle(&record, true, READ_WRITE, SHARE_ALL);
  // Type 4 appears as HID in the message, and error 2 is the Windows code for a file that was not
  // found.
  EXPECT_EQ(handle.open(L"C:\\missing.bin", 4), INVALID_HANDLE_VALUE);
  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_NE(output.lines[0].find(L"CDeviceHandle::open - Failed to open C:\\missing.bin (HID) (error = 2)"),
            std::wstring::npos)
      << output.lines[0];
  // Empty and null paths fail without a log line, so the count stays at 1.
  EXPECT_EQ(handle.open(L"", 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(handle.open(nullptr, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(output.lines.size(), 1u);
}

TEST_F(CDeviceHandleTest, OpenByLetterTakesOnlyTheDrivesLetters) {
  CDeviceHandle handle(&record, true, READ_WRITE, SHARE_ALL);
  // The letter's case does not matter, and a second request for the same letter gets the same
  // handle back.
  const HANDLE byLetter = handle.openByLetter(L"e:\\autorun.inf");
  ASSERT_NE(byLetter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(record.pathRequests, 1);
  EXPECT_EQ(handle.openByLetter(L"E:\\"), byLetter);

  // Another letter drops the open handle instead of leaking it.
  for (const wchar_t* other : {L"F:\\", L"1:\\", L""}) {
    // Opens again in each round, since the round before left the handle closed and there would be
    // nothing to drop. F is not in the record's mask, "1" is no letter and the last text is empty.
    const HANDLE open = handle.openByType(0, 4);
    EXPECT_EQ(handle.openByLetter(other), INVALID_HANDLE_VALUE) << other;
    EXPECT_FALSE(handle.isOpen());
    EXPECT_FALSE(CloseHandle(open)) << other;
  }
  EXPECT_EQ(handle.openByLetter(nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(CDeviceHandleTest, OnlyAnOwningHandleClosesOnDestruction) {
  // Declared outside the block so that the raw values can be tested after both wrappers are gone.
  HANDLE owned;
  HANDLE borrowed;
  {
    CDeviceHandle owning(&record, true, READ_WRITE, SHARE_ALL);
    CDeviceHandle notOwning(&record, false, READ_WRITE, SHARE_ALL);
    owned = owning.openByType(0, -1);
    borrowed = notOwning.openByType(0, -1);
  }
  EXPECT_FALSE(CloseHandle(owned));
  // Success here proves that the wrapper left the handle open, and it releases it as well.
  EXPECT_TRUE(CloseHandle(borrowed));
}

TEST_F(CDeviceHandleTest, CloneOpensItsOwnHandleOnTheDefaultPath) {
  CDeviceHandle source(&record, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const auto closedClone = source.clone();
  EXPECT_FALSE(closedClone->isOpen());

  source.openByLetter(L"E:");
  const auto clone = source.clone();
  ASSERT_TRUE(clone->isOpen());
  // A different value shows that the clone opened the path itself and does not share the source's
  // handle.
  EXPECT_NE(clone->handle(), source.handle());
  EXPECT_EQ(clone->params(), &record);
  EXPECT_EQ(clone->getAccess(), DWORD{GENERIC_READ});
  EXPECT_EQ(clone->getShare(), SHARE_ALL);
  EXPECT_FALSE(clone->ownsHandle());
  EXPECT_EQ(clone->getDomainType(), 0u);
  DWORD written = 0;
  // The write has to fail because the clone was opened with the source's read-only access.
  EXPECT_FALSE(WriteFile(clone->handle(), "x", 1, &written, nullptr));
  // Neither object owns its handle, so the test has to close both.
  clone->close();
  source.close();
}

TEST(TAutoPtr, CopiesMoveOwnership) {
  struct Counted {
    explicit Counted(int& deletions) : deletions(deletions) {}
    ~Counted() { ++deletions; }
    int& deletions;
  };
  int deletions = 0;
  {
    TAutoPtr<Counted> first(new Counted(deletions));
    EXPECT_TRUE(first.owns());
    // The copy takes the ownership, but the source keeps its pointer: get() agrees on both while
    // owns() differs.
    TAutoPtr<Counted> second(first);
    EXPECT_FALSE(first.owns());
    EXPECT_TRUE(second.owns());
    EXPECT_EQ(first.get(), second.get());

    TAutoPtr<Counted>& self = second;
    second = self;
    EXPECT_TRUE(second.owns());
    EXPECT_EQ(deletions, 0);

    // The same pointer only takes over the ownership.
    first = second;
    EXPECT_TRUE(first.owns());
    EXPECT_FALSE(second.owns());
    EXPECT_EQ(deletions, 0);

    // Another pointer deletes what the target owned.
    TAutoPtr<Counted> other(new Counted(deletions));
    first = other;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(TAutoPtr<Counted>().get(), nullptr);
    EXPECT_FALSE(TAutoPtr<Counted>().owns());
  }
  // One object was deleted by the assignment above and the other at the end of the block, each
  // once although several wrappers held its address.
  EXPECT_EQ(deletions, 2);
}

TEST(ByteOrder, DeviceOrderIsLittleEndianAndBlocksAreBigEndianWhereSaid) {
  // The lowest byte, 0x44, comes first in memory. The 16-bit check below expects the value
  // unchanged, which holds on a little-endian host.
  const DWORD value = HostToDevice32(0x11223344);
  BYTE bytes[4];
  std::memcpy(bytes, &value, sizeof(bytes));
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  EXPECT_EQ(HostToDevice16(0xA1B2), 0xA1B2);
  BYTE big[4];
  StoreBigEndian32(big, 0x11223344);
  EXPECT_EQ(big[0], 0x11);
  EXPECT_EQ(LoadBigEndian32(big), 0x11223344u);
  // The last two of the bytes 11 22 33 44 are read as 0x3344.
  EXPECT_EQ(LoadBigEndian16(big + 2), 0x3344);
}

}  // namespace
