// CreateFileW's dispositions, share modes and access rules, and the data calls.
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "files_fixture.h"
#include "platform/HandleTable.h"

namespace {

using filestest::FilesTest;

// Access and sharing are separate arguments to open, so they get separate short names. The case
// tables below can then show both openers of a file on one row.
constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kWrite = GENERIC_WRITE;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareR = FILE_SHARE_READ;
constexpr DWORD kShareW = FILE_SHARE_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Records a failed query without ending the test, because gtest's ASSERT macros cannot be used in
// a function that returns a value.
ULONGLONG sizeOf(HANDLE h) {
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  return static_cast<ULONGLONG>(size.QuadPart);
}

// Runs the five dispositions against an existing and a missing file, then against a missing
// folder, and last tries a value outside the range.
TEST_F(FilesTest, DispositionsAndTheirErrors) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // A plain success must leave ERROR_SUCCESS, while CREATE_ALWAYS and OPEN_ALWAYS succeed with
    // ERROR_ALREADY_EXISTS when the file was there.
    DWORD error;  // last error after the call
    // The existing file holds the 5 bytes "12345", so 5 means the contents survived and 0 means
    // the file was emptied or newly made.
    long sizeAfter;  // -1: no file
  };
  const Case cases[] = {
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, 5},
      {CREATE_NEW, false, true, ERROR_SUCCESS, 0},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 0},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, 0},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, 5},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, 5},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, 0},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, 0},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << (c.exists ? " existing" : " missing"));
    const std::wstring path = L"C:\\file.dat";
    // Clears what the previous row left. The result is ignored because there may be nothing to
    // delete.
    DeleteFileW(path.c_str());
    if (c.exists) {
      ASSERT_TRUE(writeFile(path, "12345"));
    }
    // Seeds a value that no row expects, so a row with ERROR_SUCCESS passes only if the open
    // itself resets the last error.
    SetLastError(0xDEAD);
    HANDLE h = open(path, kReadWrite, 0, c.disposition);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    // The handle was opened with share mode 0, so it has to be closed before the file is read back
    // here and deleted by the next row.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    const auto data = readFile(path);
    // An absent result from readFile becomes -1, which keeps a missing file apart from an empty
    // one of size 0.
    EXPECT_EQ(data ? static_cast<long>(data->size()) : -1L, c.sizeAfter);
  }
  // Relies on the disposition constants being consecutive, from CREATE_NEW (1) to
  // TRUNCATE_EXISTING (5). A missing parent folder gives ERROR_PATH_NOT_FOUND even for those that
  // could create the file.
  for (DWORD disposition = CREATE_NEW; disposition <= TRUNCATE_EXISTING; ++disposition) {
    EXPECT_EQ(open(L"C:\\missing\\file.dat", kReadWrite, 0, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << disposition;
  }
  // The last table row left no file behind, so getting ERROR_INVALID_PARAMETER and not
  // ERROR_FILE_NOT_FOUND shows that the disposition is judged before the file is looked up.
  EXPECT_EQ(open(L"C:\\file.dat", kRead, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Sharing is checked both ways: each opener's access must be allowed by the other's share mode.
// For example, a writer sharing reads and a reader sharing both can coexist, although a second
// writer would be refused.
TEST_F(FilesTest, ShareModesBetweenOpenHandles) {
  ASSERT_TRUE(writeFile(L"C:\\shared.dat", "data"));
  struct Case {
    DWORD access1, share1, access2, share2;
    bool conflicts;
  };
  const Case cases[] = {
      {kRead, kShareR, kRead, kShareR, false},
      {kRead, kShareR, kWrite, kShareRW, true},   // the first does not share writing
      {kRead, kShareRW, kWrite, kShareRW, false},
      {kWrite, kShareRW, kRead, kShareR, true},   // the second does not share the first's writing
      {kWrite, kShareR, kRead, kShareRW, false},
      {kRead, 0, kRead, kShareRW, true},
      {kReadWrite, kShareRW, kReadWrite, kShareRW, false},
      {kReadWrite, kShareW, kRead, kShareRW, true},
      {0, 0, kReadWrite, 0, false},  // opens without data access never conflict
      {kReadWrite, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE first = open(L"C:\\shared.dat", c.access1, c.share1, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The other spelling must reach the same claim, since names are compared without regard to
    // case.
    HANDLE second = open(L"C:\\SHARED.DAT", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(second == INVALID_HANDLE_VALUE, c.conflicts);
    if (c.conflicts) {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    // Closing the first releases its claim.
    ASSERT_TRUE(CloseHandle(first));
    // The same request that may have been refused above must now succeed, which shows that the
    // first handle was the cause and not the request itself.
    second = open(L"C:\\shared.dat", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    CloseHandle(second);
  }
}

TEST_F(FilesTest, ConflictingOpenLeavesTheFileAsItWas) {
  ASSERT_TRUE(writeFile(L"C:\\keep.dat", "contents"));
  HANDLE holder = open(L"C:\\keep.dat", kRead, kShareR, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // Both dispositions would empty the file, so the sharing check has to come before any
  // truncation. The comparison at the end of the test would otherwise see an empty file.
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(open(L"C:\\keep.dat", kWrite, kShareRW, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  }
  // A duplicate keeps the claim after the original closes.
  HANDLE copy = platform::HandleTable::instance().duplicate(holder);
  CloseHandle(holder);
  // This open shares everything, so the refusal can only come from the duplicate, which still
  // holds the original's read-only sharing.
  EXPECT_EQ(open(L"C:\\keep.dat", kWrite, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  CloseHandle(copy);
  EXPECT_EQ(readFile(L"C:\\keep.dat"), "contents");
}

// The read-only attribute applies to later opens, not to the handle that creates the file with it.
TEST_F(FilesTest, ReadOnlyFilesRefuseWriting) {
  HANDLE h = open(L"C:\\ro.txt", kWrite, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr)) << "the creating handle may write";
  CloseHandle(h);
  // Creation adds the archive attribute to the one that was asked for.
  EXPECT_EQ(GetFileAttributesW(L"C:\\ro.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  // CREATE_NEW is left out because an existing file makes it fail for a different reason,
  // ERROR_FILE_EXISTS.
  for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(open(L"C:\\ro.txt", kWrite, kShareRW, disposition), INVALID_HANDLE_VALUE) << disposition;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << disposition;
  }
  // The two emptying dispositions were refused before they could touch the contents.
  EXPECT_EQ(readFile(L"C:\\ro.txt"), "abc");
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(writeFile(L"C:\\ro.txt", "now writable"));
}

TEST_F(FilesTest, FoldersOpenOnlyWithBackupSemantics) {
  ASSERT_TRUE(makeFolder(L"C:\\Folder"));
  EXPECT_EQ(open(L"C:\\Folder", kRead, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // With the flag set, the folder counts as an existing name, so CREATE_NEW reports it just as it
  // would a file.
  EXPECT_EQ(open(L"C:\\Folder", kRead, kShareRW, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  // A trailing backslash is accepted for a folder, whereas the plain file further down is refused
  // with ERROR_INVALID_NAME. Write access is asked for because FlushFileBuffers needs it.
  HANDLE h = open(L"C:\\Folder\\", kWrite, kShareRW, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
  char byte;
  DWORD count = 0;
  EXPECT_FALSE(ReadFile(h, &byte, 1, &count, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);

  ASSERT_TRUE(writeFile(L"C:\\plain.txt", "x"));
  EXPECT_EQ(open(L"C:\\plain.txt\\", kRead, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(FilesTest, ReadWriteAndTheFilePointer) {
  HANDLE h = open(L"C:\\data.bin", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);

  // The write left the pointer at 11. Moving to 6 leaves 5 bytes, so the 32-byte read comes back
  // short with "world".
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[32] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "world");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u) << "reading at the end succeeds with nothing";

  LARGE_INTEGER move{}, position{};
  // Counted from the end: 11 - 5 = 6.
  move.QuadPart = -5;
  ASSERT_TRUE(SetFilePointerEx(h, move, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  // Counted from the current position: 6 - 7 = -1, which lies before the start of the file.
  move.QuadPart = -7;
  EXPECT_FALSE(SetFilePointerEx(h, move, &position, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 6u) << "a refused move leaves the pointer";

  // Cuts the file at the pointer, which the refused move left at 6, so "hello " remains.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(sizeOf(h), 6u);

  // The position of an OVERLAPPED is used and the pointer follows it.
  OVERLAPPED at{};
  // Reading 3 bytes from offset 1 gives "ell" and leaves the pointer at 1 + 3 = 4, wherever it
  // stood before.
  at.u.s.Offset = 1;
  ASSERT_TRUE(ReadFile(h, buffer, 3, &count, &at));
  EXPECT_EQ(std::string(buffer, count), "ell");
  EXPECT_EQ(at.InternalHigh, 3u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 4u);
  CloseHandle(h);
  EXPECT_EQ(readFile(L"C:\\data.bin"), "hello ");
}

TEST_F(FilesTest, PositionsBeyondFourGigabytes) {
  HANDLE h = open(L"C:\\big.bin", kReadWrite, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER target{};
  // 5 GiB is 0x140000000, which splits into a high part of 1 and a low part of 0x40000000.
  target.QuadPart = 5LL << 30;
  ASSERT_TRUE(SetFilePointerEx(h, target, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));  // sparse on the host
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 0x40000000u);
  EXPECT_EQ(high, 1u);

  SetFilePointer(h, 0, nullptr, FILE_BEGIN);
  // Without a pointer for the high part, a result above 32 bits cannot be returned, so the call
  // must fail and not hand back a cut-off position.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER) << "needs the high part";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LONG moveHigh = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &moveHigh, FILE_END), 0x40000000u);
  EXPECT_EQ(moveHigh, 1);
  // A low part of 0xFFFFFFFF is told apart from failure by the last error.
  moveHigh = 0;
  // Starts from a real error code, so NO_ERROR afterwards proves that the successful call cleared
  // it.
  SetLastError(ERROR_ACCESS_DENIED);
  // With a high part given, the distance is 64 bits wide: high 0 and low -1 make 0xFFFFFFFF, a
  // valid forward position and not a step back.
  EXPECT_EQ(SetFilePointer(h, -1, &moveHigh, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_EQ(moveHigh, 0);
  CloseHandle(h);
}

TEST_F(FilesTest, HandlesRefuseWhatTheirAccessDoesNotAllow) {
  ASSERT_TRUE(writeFile(L"C:\\a.txt", "abc"));
  char buffer[4];
  DWORD count = 0;
  // The three handles share reading and writing so that they can be open together. What is refused
  // here comes from each handle's own access.
  HANDLE reader = open(L"C:\\a.txt", kRead, kShareRW, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(FlushFileBuffers(reader));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE writer = open(L"C:\\a.txt", kWrite, kShareRW, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(writer, buffer, 1, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(FlushFileBuffers(writer));
  // Append access is enough to write, and the data goes to the end although nothing moved the
  // pointer there: "abc" becomes "abcd".
  HANDLE appender = open(L"C:\\a.txt", FILE_APPEND_DATA, kShareRW, OPEN_EXISTING);
  ASSERT_TRUE(WriteFile(appender, "d", 1, &count, nullptr));
  for (HANDLE h : {reader, writer, appender}) CloseHandle(h);
  EXPECT_EQ(readFile(L"C:\\a.txt"), "abcd");

  // Handles that are no open file.
  HANDLE closed = open(L"C:\\a.txt", kRead, kShareRW, OPEN_EXISTING);
  CloseHandle(closed);
  // A live handle to an object of another kind. The file calls must check the type as well as
  // whether the handle exists.
  HANDLE other = platform::HandleTable::instance().insert(std::make_shared<platform::KernelObject>());
  for (HANDLE h : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), closed, other}) {
    EXPECT_FALSE(ReadFile(h, buffer, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(GetFileType(other), FILE_TYPE_UNKNOWN);
  CloseHandle(other);
}

TEST_F(FilesTest, StreamsOpenMachinePaths) {
  ASSERT_TRUE(makeFolder(L"C:\\Logs"));
  FILE* out = _wfopen(L"c:\\logs\\Log.txt", L"w");
  ASSERT_NE(out, nullptr);
  EXPECT_GE(fileno(out), 0) << "streams have a real descriptor";
  std::fputs("first\n", out);
  ASSERT_EQ(std::fclose(out), 0);
  // Another spelling of the name must open the file just written and not create a second one
  // beside it.
  FILE* append = _wfopen(L"C:\\Logs\\log.TXT", L"ab");
  ASSERT_NE(append, nullptr);
  std::fseek(append, 0, SEEK_SET);
  std::fputs("second\n", append);  // appending ignores the position
  ASSERT_EQ(std::fclose(append), 0);
  // Reads through the host's own stream, independent of the calls under test. The expected text
  // also shows that text mode writes a bare newline with no carriage return.
  std::ifstream hostFile(host(L"C:\\Logs\\Log.txt"));
  std::stringstream text;
  text << hostFile.rdbuf();
  EXPECT_EQ(text.str(), "first\nsecond\n");

  FILE* in = _wfopen(L"C:\\Logs\\Log.txt", L"r+");
  ASSERT_NE(in, nullptr);
  // "first\n" takes 6 bytes, so the second line begins at offset 6.
  ASSERT_EQ(std::fseek(in, 6, SEEK_SET), 0);
  char line[16] = {};
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "second\n");
  std::fclose(in);

  ASSERT_TRUE(writeFile(L"C:\\ro.txt", ""));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // Shares nothing, which is what makes the Log.txt row fail with EACCES. It must stay open until
  // the loop is done.
  HANDLE exclusive = open(L"C:\\Logs\\Log.txt", GENERIC_READ, 0, OPEN_EXISTING);
  struct Case {
    const wchar_t* path;
    const wchar_t* mode;
    int error;
  };
  // Unlike the last-error codes, errno does not tell a missing file from a missing folder: both
  // are ENOENT. The EINVAL rows name a file that does not exist, so "rw" shows that the mode is
  // judged first.
  const Case refused[] = {{L"C:\\missing.txt", L"r", ENOENT}, {L"C:\\none\\x.txt", L"w", ENOENT},
                          {L"C:\\ro.txt", L"a", EACCES},      {L"C:\\Logs\\Log.txt", L"r", EACCES},
                          {L"C:\\Logs", L"r", EACCES},         {L"C:\\x.txt", L"rw", EINVAL},
                          {L"C:\\x.txt", L"", EINVAL}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_EQ(_wfopen(c.path, c.mode), nullptr) << c.path << " " << c.mode;
    EXPECT_EQ(errno, c.error) << c.path << " " << c.mode;
  }
  CloseHandle(exclusive);
}

}  // namespace
