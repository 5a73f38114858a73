// Folders, deleting, moving, copying and attributes; a second volume.
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "files_fixture.h"
#include "platform/HostFolderFileSystem.h"
#include "win/Shell.h"

namespace {

using filestest::FilesTest;

// Expects `call` to fail with last error `error`.
#define EXPECT_FAILS_WITH(call, error)          \
  do {                                          \
    SetLastError(0);                            \
    EXPECT_FALSE(call);                         \
    EXPECT_EQ(GetLastError(), DWORD(error));    \
  } while (0)

// One call creates one level, and a name already taken by a file or a folder is refused.
// EXPECT_FAILS_WITH clears the last error first, so a code left by an earlier call cannot satisfy
// it.
TEST_F(FilesTest, CreatingFolders) {
  EXPECT_TRUE(makeFolder(L"C:\\New"));
  EXPECT_TRUE(std::filesystem::is_directory(host(L"C:\\New")));
  EXPECT_FAILS_WITH(makeFolder(L"C:\\new"), ERROR_ALREADY_EXISTS);
  EXPECT_FAILS_WITH(makeFolder(L"C:\\missing\\New"), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(writeFile(L"C:\\file", ""));
  EXPECT_FAILS_WITH(makeFolder(L"C:\\FILE"), ERROR_ALREADY_EXISTS);
  // A file in the middle of a path counts as a missing path, while the same file as the final name
  // is ERROR_ALREADY_EXISTS.
  EXPECT_FAILS_WITH(makeFolder(L"C:\\file\\below"), ERROR_PATH_NOT_FOUND);
}

// Each folder is prepared with one reason to be refused. Later the reason is taken away for two of
// them and the same removal must succeed.
TEST_F(FilesTest, RemovingFolders) {
  ASSERT_TRUE(makeFolder(L"C:\\Full"));
  ASSERT_TRUE(writeFile(L"C:\\Full\\x", ""));
  ASSERT_TRUE(writeFile(L"C:\\file", ""));
  ASSERT_TRUE(makeFolder(L"C:\\Current"));
  ASSERT_TRUE(makeFolder(L"C:\\ReadOnly"));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ReadOnly", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(makeFolder(L"C:\\Open"));
  // Calls CreateFileW directly because the local variable named open hides the fixture's helper.
  // The backup flag is required for opening a folder.
  HANDLE open = CreateFileW(L"C:\\Open", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Current"));

  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\Full"), ERROR_DIR_NOT_EMPTY);
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\file"), ERROR_DIRECTORY);
  // A missing last name gives ERROR_FILE_NOT_FOUND, and a missing parent, as on the next line,
  // gives ERROR_PATH_NOT_FOUND.
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\missing\\deeper"), ERROR_PATH_NOT_FOUND);
  // The current directory counts as in use even with no handle open on it, and is recognised in
  // another spelling.
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"c:\\current"), ERROR_SHARING_VIOLATION);
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\ReadOnly"), ERROR_ACCESS_DENIED);
  // The handle shares reading and writing but not deleting, so it blocks the removal until it is
  // closed.
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\Open"), ERROR_SHARING_VIOLATION);
  EXPECT_FAILS_WITH(RemoveDirectoryW(L"C:\\"), ERROR_ACCESS_DENIED);

  CloseHandle(open);
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Open"));
  ASSERT_TRUE(DeleteFileW(L"C:\\Full\\x"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\Full\\"));
  EXPECT_FALSE(std::filesystem::exists(names().driveFolder() / "Full"));
}

TEST_F(FilesTest, DeletingFiles) {
  ASSERT_TRUE(makeFolder(L"C:\\Folder"));
  ASSERT_TRUE(writeFile(L"C:\\ro.txt", ""));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(writeFile(L"C:\\busy.txt", ""));
  ASSERT_TRUE(writeFile(L"C:\\shared.txt", "still here"));
  // Both handles read. They differ in that this one does not share deletion, which decides whether
  // DeleteFileW is refused.
  HANDLE busy = open(L"C:\\busy.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  HANDLE shared = open(L"C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);

  EXPECT_FAILS_WITH(DeleteFileW(L"C:\\Folder"), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH(DeleteFileW(L"C:\\ro.txt"), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH(DeleteFileW(L"C:\\busy.txt"), ERROR_SHARING_VIOLATION);
  EXPECT_FAILS_WITH(DeleteFileW(L"C:\\missing.txt"), ERROR_FILE_NOT_FOUND);
  EXPECT_FAILS_WITH(DeleteFileW(L"C:\\missing\\x.txt"), ERROR_PATH_NOT_FOUND);

  // Deleting what is open with delete sharing: the name goes, the handle still reads.
  EXPECT_TRUE(DeleteFileW(L"C:\\SHARED.TXT"));
  // The name disappears at once, without waiting for the open handle to close.
  EXPECT_EQ(GetFileAttributesW(L"C:\\shared.txt"), INVALID_FILE_ATTRIBUTES);
  char buffer[16];
  DWORD count = 0;
  ASSERT_TRUE(ReadFile(shared, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "still here");
  // The name is free for a new file.
  EXPECT_TRUE(writeFile(L"C:\\shared.txt", "new"));
  CloseHandle(shared);
  CloseHandle(busy);
  EXPECT_TRUE(DeleteFileW(L"C:\\busy.txt"));
}

TEST_F(FilesTest, MovingAndRenaming) {
  struct Case {
    const char* what;
    // Runs after a.txt has been written, to add whatever stands in the way of the move.
    std::function<void()> setUp;
    const wchar_t* from;
    const wchar_t* to;
    DWORD flags;
    DWORD error;
  };
  // MOVEFILE_REPLACE_EXISTING overcomes neither a read-only target nor a folder; without the flag,
  // an existing target is enough to refuse the move.
  const Case cases[] = {
      {"target exists", [] { writeFile(L"C:\\b.txt", "b"); }, L"C:\\a.txt", L"C:\\b.txt", 0, ERROR_ALREADY_EXISTS},
      {"read-only target", [] { writeFile(L"C:\\b.txt", "b"); SetFileAttributesW(L"C:\\b.txt", FILE_ATTRIBUTE_READONLY); },
       L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"folder target", [] { makeFolder(L"C:\\Dir"); }, L"C:\\a.txt", L"C:\\Dir", MOVEFILE_REPLACE_EXISTING,
       ERROR_ACCESS_DENIED},
      {"missing source", [] {}, L"C:\\none.txt", L"C:\\b.txt", 0, ERROR_FILE_NOT_FOUND},
      {"missing target folder", [] {}, L"C:\\a.txt", L"C:\\none\\b.txt", 0, ERROR_PATH_NOT_FOUND},
      {"into itself", [] { makeFolder(L"C:\\Dir"); }, L"C:\\Dir", L"C:\\Dir\\Inner", 0, ERROR_SHARING_VIOLATION},
      {"at reboot", [] {}, L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_DELAY_UNTIL_REBOOT, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows reuse the same names, so each starts from a reset machine. Otherwise the read-only
    // b.txt of one row would get in the way of those after it.
    platform::Machine::instance().reset();
    ASSERT_TRUE(writeFile(L"C:\\a.txt", "a"));
    c.setUp();
    EXPECT_FAILS_WITH(MoveFileExW(c.from, c.to, c.flags), c.error);
    // Checked for each row, even where a.txt is not the source: a refused move must leave the
    // existing file alone.
    EXPECT_EQ(readFile(L"C:\\a.txt"), "a");
  }

  platform::Machine::instance().reset();
  ASSERT_TRUE(writeFile(L"C:\\a.txt", "a"));
  ASSERT_TRUE(writeFile(L"C:\\b.txt", "b"));
  // The replaced file takes the spelling given in the call, so the host ends up with B.TXT and no
  // b.txt. The two checks on the host names need a host file system that distinguishes case.
  EXPECT_TRUE(MoveFileExW(L"C:\\a.txt", L"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(readFile(L"C:\\b.txt"), "a");
  EXPECT_TRUE(std::filesystem::exists(names().driveFolder() / "B.TXT"));
  EXPECT_FALSE(std::filesystem::exists(names().driveFolder() / "b.txt"));
  // A change of case only renames.
  EXPECT_TRUE(MoveFileW(L"C:\\b.txt", L"C:\\Final.Txt"));
  // Ignoring case, the target already exists, but it is the source itself, so this must not end in
  // ERROR_ALREADY_EXISTS.
  EXPECT_TRUE(MoveFileW(L"C:\\final.txt", L"C:\\FINAL.TXT"));
  EXPECT_EQ(host(L"C:\\final.txt").filename(), "FINAL.TXT");
  // Folders move with what they hold.
  ASSERT_TRUE(makeFolder(L"C:\\From"));
  ASSERT_TRUE(writeFile(L"C:\\From\\inner.txt", "inner"));
  EXPECT_TRUE(MoveFileW(L"C:\\From", L"C:\\To"));
  EXPECT_EQ(readFile(L"C:\\To\\inner.txt"), "inner");
}

TEST_F(FilesTest, OpenFilesAndMoves) {
  ASSERT_TRUE(writeFile(L"C:\\locked.txt", "x"));
  ASSERT_TRUE(writeFile(L"C:\\followed.txt", "y"));
  ASSERT_TRUE(makeFolder(L"C:\\Busy"));
  ASSERT_TRUE(writeFile(L"C:\\Busy\\inner.txt", "z"));
  // Shares reading but not deletion, and a rename needs deletion to be shared.
  HANDLE locked = open(L"C:\\locked.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  HANDLE inner = open(L"C:\\Busy\\inner.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_FAILS_WITH(MoveFileW(L"C:\\locked.txt", L"C:\\moved.txt"), ERROR_SHARING_VIOLATION);
  // The inner file does share deletion, yet an open file anywhere in a folder stops the folder
  // from moving. The error is ERROR_ACCESS_DENIED, unlike that for moving an open file itself.
  EXPECT_FAILS_WITH(MoveFileW(L"C:\\Busy", L"C:\\Elsewhere"), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(makeFolder(L"C:\\Here"));
  ASSERT_TRUE(makeFolder(L"C:\\Here\\Deep"));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Here\\Deep"));
  // The current directory lies one level below the folder being moved, and that is enough to hold
  // it.
  EXPECT_FAILS_WITH(MoveFileW(L"C:\\Here", L"C:\\There"), ERROR_SHARING_VIOLATION);

  // A handle that shares delete follows the rename: the new name is held.
  HANDLE followed = open(L"C:\\followed.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_TRUE(MoveFileW(L"C:\\followed.txt", L"C:\\renamed.txt"));
  // A claim left behind under the old name would let this open succeed. The refusal shows that the
  // claim moved along with the file.
  EXPECT_EQ(open(L"C:\\renamed.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  for (HANDLE h : {locked, inner, followed}) CloseHandle(h);
}

TEST_F(FilesTest, CopyingFiles) {
  std::string data(200000, '\0');
  // Adding i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is 1792 + 1, or 1 after the cast. A block copied to the wrong place therefore shows up.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(writeFile(L"C:\\source.bin", data));
  // Set after the data is written, since a read-only file refuses writing. The copy is expected to
  // carry the same attributes.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\source.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));

  ASSERT_TRUE(CopyFileW(L"C:\\source.bin", L"C:\\copy.bin", TRUE));
  // Compares the two host files with the cmp tool, which exits with 0 when they are identical, so
  // the check does not go through the calls under test. The quotes keep paths with spaces whole.
  const std::string cmp = "cmp -s '" + host(L"C:\\source.bin").string() + "' '" + host(L"C:\\copy.bin").string() + "'";
  EXPECT_EQ(std::system(cmp.c_str()), 0) << cmp;
  EXPECT_EQ(GetFileAttributesW(L"C:\\copy.bin"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);

  EXPECT_FAILS_WITH(CopyFileW(L"C:\\source.bin", L"C:\\copy.bin", TRUE), ERROR_FILE_EXISTS);
  // FALSE allows overwriting, but the first copy inherited the read-only attribute from its source
  // and so cannot be replaced.
  EXPECT_FAILS_WITH(CopyFileW(L"C:\\source.bin", L"C:\\copy.bin", FALSE), ERROR_ACCESS_DENIED);  // read-only target
  EXPECT_FAILS_WITH(CopyFileW(L"C:\\missing.bin", L"C:\\x.bin", FALSE), ERROR_FILE_NOT_FOUND);
  EXPECT_FAILS_WITH(CopyFileW(L"C:\\WINDOWS", L"C:\\x.bin", FALSE), ERROR_ACCESS_DENIED);
  // The failed copies must not leave an empty target behind.
  EXPECT_FALSE(std::filesystem::exists(host(L"C:\\x.bin")));

  ASSERT_TRUE(writeFile(L"C:\\self.txt", "self"));
  // The two spellings name one file. The copy has to be refused before the target is emptied, or
  // the source would be lost with it.
  EXPECT_FAILS_WITH(CopyFileW(L"C:\\self.txt", L"C:\\SELF.txt", FALSE), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(readFile(L"C:\\self.txt"), "self");
  HANDLE writer = open(L"C:\\self.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  // The writer shares both reading and writing, so the refusal comes from the copy's side, which
  // does not accept another writer on its source.
  EXPECT_FAILS_WITH(CopyFileW(L"C:\\self.txt", L"C:\\other.txt", FALSE), ERROR_SHARING_VIOLATION);
  CloseHandle(writer);
  EXPECT_TRUE(CopyFileW(L"C:\\self.txt", L"C:\\other.txt", FALSE));
  EXPECT_EQ(readFile(L"C:\\other.txt"), "self");
}

TEST_F(FilesTest, AttributesAndAccessTests) {
  ASSERT_TRUE(writeFile(L"C:\\f.txt", ""));
  ASSERT_TRUE(makeFolder(L"C:\\Dir"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(L"C:\\Dir"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
  // The device attribute cannot be set by a caller: it is accepted without an error and dropped,
  // as the next check shows.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\F.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute. Setting it clears hidden and system, and
  // it is reported back only when nothing else is set.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(L"C:\\missing\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  ASSERT_TRUE(writeFile(L"C:\\ro.txt", ""));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    const wchar_t* path;
    // 0 asks whether the name exists, 2 whether it can be written, 4 whether it can be read, and 6
    // both. Other values, such as 1, are refused with EINVAL.
    int mode;
    int result;
    // Compared only when the call is expected to fail; the successful rows put 0 here as a filler.
    int error;
  };
  const Case cases[] = {
      {L"C:\\f.txt", 0, 0, 0},        {L"C:\\f.txt", 2, 0, 0},         {L"C:\\f.txt", 4, 0, 0},
      {L"C:\\f.txt", 6, 0, 0},        {L"C:\\ro.txt", 4, 0, 0},        {L"C:\\ro.txt", 2, -1, EACCES},
      {L"C:\\ro.txt", 6, -1, EACCES}, {L"C:\\Dir", 2, 0, 0},           {L"C:\\missing", 0, -1, ENOENT},
      {L"C:\\missing\\x", 0, -1, ENOENT}, {L"C:\\f.txt", 1, -1, EINVAL}, {L"Q:\\", 0, -1, ENOENT},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(_waccess(c.path, c.mode), c.result) << c.path << " mode " << c.mode;
    if (c.result) {
      EXPECT_EQ(errno, c.error) << c.path << " mode " << c.mode;
    }
  }
}

TEST_F(FilesTest, ShellCreatesEveryMissingFolder) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\One\\Two\\Three", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(GetFileAttributesW(L"C:\\One\\Two\\Three"), FILE_ATTRIBUTE_DIRECTORY);
  // The error code is the return value, and for this case it must be set as the last error too.
  EXPECT_EQ(SHCreateDirectory(nullptr, L"c:\\one\\two\\three"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(writeFile(L"C:\\One\\file", ""));
  // A file in the way gives ERROR_FILE_EXISTS, where an existing folder gives
  // ERROR_ALREADY_EXISTS.
  EXPECT_EQ(SHCreateDirectory(nullptr, L"C:\\One\\file"), ERROR_FILE_EXISTS);
  EXPECT_EQ(SHCreateDirectory(nullptr, L"C:\\One\\file\\below"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(SHCreateDirectory(nullptr, L"relative\\folder"), 161);  // ERROR_BAD_PATHNAME
  // The path has 3 + 250 = 253 characters. That is under MAX_PATH (260) but over the lower limit
  // of 248 that applies to folders.
  EXPECT_EQ(SHCreateDirectory(nullptr, (L"C:\\" + std::wstring(250, L'x')).c_str()), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(FilesTest, SecondVolume) {
  // Lies beside the folder that backs drive C and not inside it, so the two volumes share no
  // files.
  const auto folder = names().driveFolder().string() + "-D";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(names().mount(L'd', std::make_shared<platform::HostFolderFileSystem>(folder), DRIVE_REMOVABLE));
  // Letters are taken without regard to case, and one in use cannot be mounted again.
  EXPECT_FALSE(names().mount(L'D', std::make_shared<platform::HostFolderFileSystem>(folder), DRIVE_REMOVABLE));
  // Bit 0 stands for A, so C is bit 2 and D is bit 3: 4 + 8 = 12.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOVABLE);

  ASSERT_TRUE(writeFile(L"C:\\move.txt", "moving"));
  ASSERT_TRUE(makeFolder(L"C:\\Folder"));
  // With no flags, MoveFileExW may not fall back to copying between volumes. MoveFileW may, but
  // for files and not for folders, so the folder below is refused while the later move of the file
  // succeeds.
  EXPECT_FAILS_WITH(MoveFileExW(L"C:\\move.txt", L"D:\\move.txt", 0), ERROR_NOT_SAME_DEVICE);
  EXPECT_FAILS_WITH(MoveFileW(L"C:\\Folder", L"D:\\Folder"), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(MoveFileW(L"C:\\move.txt", L"d:\\Moved.txt"));
  // A move between volumes is a copy followed by a delete, so the source has to be checked as well
  // as the target.
  EXPECT_EQ(GetFileAttributesW(L"C:\\move.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(readFile(L"D:\\moved.txt"), "moving");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "Moved.txt"));

  ASSERT_TRUE(names().unmount(L'D'));
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_NO_ROOT_DIR);
  // With the drive gone, the path itself is missing, hence ERROR_PATH_NOT_FOUND and not
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesW(L"D:\\moved.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Unmounting leaves the host folder in place, so the test removes what it created, after the
  // drive has let go of it.
  std::filesystem::remove_all(folder);
}

}  // namespace
