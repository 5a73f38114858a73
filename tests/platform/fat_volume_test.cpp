// How a FAT volume behaves under the Win32 file calls: short names, full
// folders and volumes, open files that are moved or deleted, write
// protection, unformatted volumes, and what a dismount drops.
#include <regex>
#include <set>
#include <thread>

#include "disk_image.h"

namespace {

using namespace disktest;

// Checks, call by call, the results, error codes and free space a FAT volume gives through the
// Win32 file functions. Most tests start with format(), which makes an image, loads it into a
// memory disk and mounts that at E:; image() and volume() can be used only after it. Others mount
// bytes they prepared themselves, to show a volume that is unformatted or changes underneath.
// Tests that leave a valid volume behind mostly end in expectClean(), which saves the disk over
// the image file and runs fsck.fat on it. An error code has to be read before the next call can
// replace it.
const Format kFat12{"Fat12", 12, 1440, "", false};
const Format kFat16{"Fat16", 16, 16384, "", false};
const Format kFat32{"Fat32", 32, 65536, "", false};

class FatVolumeTest : public VolumeTest {
 protected:
  // A new volume mounted at E:; its image file is image().
  std::shared_ptr<MemoryDisk> format(const Format& format, const std::string& options = "") {
    Format with = format;
    // The joined text is kept in a member, so the characters that options is set to stay in place
    // after this function returns. A second format() replaces them.
    m_options = std::string(format.options) + " " + options;
    with.options = m_options.c_str();
    m_image.emplace(with, temp() / "volume.img");
    // A fatal assertion needs a function that returns void, so a failure is only recorded here and
    // the function goes on.
    EXPECT_EQ(m_image->create(), "");
    auto disk = MemoryDisk::load(m_image->file());
    m_volume = mount(disk);
    return disk;
  }

  const FatImage& image() const { return *m_image; }
  platform::VolumeFileSystem& volume() { return *m_volume; }

  // Overwrites the image file with the disk's present content, so tools run afterwards see the
  // same state. Handles that were written to should be closed first, or fsck.fat may meet a file
  // that is still in use.
  void expectClean(const MemoryDisk& disk) {
    disk.save(image().file());
    const ToolRun fsck = image().fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(disk.outsideRequests(), 0u);
  }

  static ULONGLONG freeBytes() {
    ULARGE_INTEGER free{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"E:\\", nullptr, nullptr, &free));
    return free.QuadPart;
  }

  static ULONGLONG sizeOf(HANDLE h) {
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    return static_cast<ULONGLONG>(size.QuadPart);
  }

  // Moves the handle's own file pointer, and counts a short write as a failure. The chain stops at
  // the first call that fails, so callers can still read that call's error. An offset past the end
  // is allowed; the write then grows the file over the gap.
  static bool writeAt(HANDLE h, LONGLONG offset, std::string_view data) {
    LARGE_INTEGER at{};
    at.QuadPart = offset;
    DWORD written = 0;
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
           WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) && written == data.size();
  }

 private:
  // Declared before the image and so destroyed after it, which keeps the option text alive as long
  // as the image.
  std::string m_options;
  std::optional<FatImage> m_image;
  std::shared_ptr<platform::VolumeFileSystem> m_volume;
};

TEST_F(FatVolumeTest, ShortNamesAreMadeAsWindowsMakesThem) {
  auto disk = format(kFat16);
  // Each long name is paired with a pattern for the twelve columns mdir prints: eight for the
  // name, a space, three for the extension. In "Long File Name.txt" the spaces are dropped, six
  // letters stay and "~1" follows, which gives LONGFI~1. In "a.b.c" only the last dot separates
  // the extension, so the rest becomes AB.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"readme.txt", "readme   txt"},  // lower case kept in the entry's flags, no long name
      {"UPPER.TXT", "UPPER    TXT"},
      {"ReadMe2.txt", "README2  TXT"},
      {"Long File Name.txt", "LONGFI~1 TXT"},
      {"Long File Name 2.txt", "LONGFI~2 TXT"},
      {"a.b.c", "AB~1     C  "},
      {"x+y=z.txt", "X_Y_Z~1  TXT"},
      {".profile", "PROFIL~1    "},
      {"12345678.1234", "123456~1 123"},
      {"page.html", "PAGE~1   HTM"},
      {"日本語.txt", "___~1    TXT"},
      {"Report 1.txt", "REPORT~1 TXT"},
      {"Report 2.txt", "REPORT~2 TXT"},
      {"Report 3.txt", "REPORT~3 TXT"},
      {"Report 4.txt", "REPORT~4 TXT"},
      // From the fifth on: two characters, four hex digits, "~1".
      {"Report 5.txt", "RE[0-9A-F]{4}~1 TXT"},
      {"Report 6.txt", "RE[0-9A-F]{4}~1 TXT"},
      {"Report 7.txt", "RE[0-9A-F]{4}~1 TXT"},
  };
  // The order of the list matters, since the number after "~" depends on the names already there.
  // Each file holds its own name, so a read shows which file was opened.
  for (const auto& [name, shortName] : names) ASSERT_TRUE(writeFile(L"E:\\" + platform::fromUtf8(name), name));
  // Also saves the disk to the image file, which mdir reads next.
  expectClean(*disk);

  // mdir: short name, size, date, time, then the long name when there is one.
  const ToolRun listed = run("mdir " + image().mtools() + " ::/");
  std::map<std::string, std::string> shown;
  const std::regex line("^(.{12}) +[0-9]+ [0-9-]+ +[0-9:]+ *(.*)$");
  std::istringstream lines(listed.output);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    // Lines that describe no file, such as headings and totals, do not fit the pattern.
    if (!std::regex_match(text, m, line)) continue;
    const std::string shortName = m[1];
    // Without a long name the key is built from the short one: each run of spaces becomes a dot,
    // so "UPPER    TXT" is filed as "UPPER.TXT".
    shown[m[2].length() ? std::string(m[2]) : std::regex_replace(shortName, std::regex(" +"), ".")] = shortName;
  }
  std::set<std::string> distinct;
  for (const auto& [name, shortName] : names) {
    // A name that mdir did not list gives an empty string here, which matches none of the
    // patterns.
    EXPECT_TRUE(std::regex_match(shown[name], std::regex(shortName))) << name << "\n" << listed.output;
    distinct.insert(shown[name]);
  }
  // Reports 5 to 7 share one pattern, so only this shows that their short names differ.
  EXPECT_EQ(distinct.size(), names.size());

  // Either name opens the file.
  EXPECT_EQ(readFile(L"E:\\LONGFI~2.TXT"), "Long File Name 2.txt");
  // Two letters, four hex digits and "~1" are the eight characters of the name part. The digits
  // are taken from the listing, not computed here.
  EXPECT_EQ(readFile(L"E:\\" + platform::fromUtf8(shown["Report 6.txt"].substr(0, 8)) + L".txt"), "Report 6.txt");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"E:\\PROFIL~1", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L".profile");
  FindClose(find);
}

TEST_F(FatVolumeTest, FullRootFullVolumeAndTheFileSizeLimit) {
  auto disk = format(kFat12, "-r 16");
  // The fixed root of FAT12 holds 16 entries, one of them the label.
  int made = 0;
  while (writeFile(L"E:\\f" + std::to_wstring(made) + L".txt", "x")) ++made;
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  // f0.txt to f14.txt need one entry each, because a name in lower case needs no long-name entry:
  // 16 less the label is 15.
  EXPECT_EQ(made, 15);
  EXPECT_FAILS_WITH_ERROR(makeFolder(L"E:\\Folder"), ERROR_DISK_FULL);
  ASSERT_TRUE(DeleteFileW(L"E:\\f3.txt"));
  // "Folder" needs a long-name entry as well, "FOLDER" does not.
  EXPECT_FAILS_WITH_ERROR(makeFolder(L"E:\\Folder"), ERROR_DISK_FULL);
  ASSERT_TRUE(makeFolder(L"E:\\FOLDER"));

  // The data area fills up; what was written stays, and is freed again.
  const ULONGLONG before = freeBytes();
  // The free space was taken after FOLDER got its cluster, so only big.bin changes it from here
  // on.
  HANDLE h = open(L"E:\\FOLDER\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const std::string chunk = pattern(65536, 1);
  ULONGLONG written = 0;
  DWORD done = 0;
  // The refused makeFolder above left the same error code, so it is cleared to be sure that the
  // loop sets it.
  SetLastError(0);
  while (WriteFile(h, chunk.data(), static_cast<DWORD>(chunk.size()), &done, nullptr)) written += done;
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  // The write that fails is not added to the sum, so it must not have changed the file's size
  // either.
  EXPECT_EQ(sizeOf(h), written);
  EXPECT_LT(freeBytes(), chunk.size());
  // Beyond 4 GiB - 1 a FAT file cannot grow.
  EXPECT_FALSE(writeAt(h, 0xFFFFFFFFll, "x"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
  LARGE_INTEGER limit{};
  limit.QuadPart = 0x100000000ll;
  ASSERT_TRUE(SetFilePointerEx(h, limit, nullptr, FILE_BEGIN));
  EXPECT_FAILS_WITH_ERROR(SetEndOfFile(h), ERROR_DISK_FULL);
  CloseHandle(h);
  expectClean(*disk);
  // Opened with CREATE_ALWAYS, the file is emptied and its clusters freed.
  ASSERT_TRUE(writeFile(L"E:\\FOLDER\\big.bin", "small"));
  // Five bytes take one cluster of 512 bytes; all the others that big.bin held are free again.
  EXPECT_EQ(freeBytes(), before - 512);
  ASSERT_TRUE(DeleteFileW(L"E:\\FOLDER\\big.bin"));
  EXPECT_EQ(freeBytes(), before);
  expectClean(*disk);
}

TEST_F(FatVolumeTest, GrowingAFileReadsZerosNotWhatTheClustersHeld) {
  auto disk = format(kFat32);
  HANDLE h = open(L"E:\\grow.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_TRUE(writeAt(h, 0, pattern(3000, 2)));
  // Cut into a cluster and grown again: the cluster's tail was written before.
  LARGE_INTEGER at{};
  at.QuadPart = 10;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  at.QuadPart = 2000;
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  // Written past the end: the gap reads as zeros.
  ASSERT_TRUE(writeAt(h, 5000, "end"));
  CloseHandle(h);
  // Ten bytes survive the cut, zeros fill 10 to 4999, and "end" makes the size 5003. Bytes 10 to
  // 2999 once held the pattern, so any left over would show.
  std::string expected = pattern(3000, 2).substr(0, 10) + std::string(4990, '\0') + "end";
  EXPECT_EQ(readFile(L"E:\\grow.bin"), expected);
  expectClean(*disk);
}

TEST_F(FatVolumeTest, OpenFilesFollowMovesAndOutliveDeletion) {
  auto disk = format(kFat16);
  // Without FILE_SHARE_DELETE on every open handle, the move and the deletion below would be
  // refused.
  const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  ASSERT_TRUE(makeFolder(L"E:\\Other"));
  // Taken after the folder has its cluster, so the same number must come back once both files are
  // gone.
  const ULONGLONG empty = freeBytes();
  HANDLE writer = open(L"E:\\moving.txt", GENERIC_READ | GENERIC_WRITE, shareAll, CREATE_NEW);
  HANDLE reader = open(L"E:\\moving.txt", GENERIC_READ, shareAll, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(writeAt(writer, 0, "first "));
  ASSERT_TRUE(MoveFileW(L"E:\\moving.txt", L"E:\\Other\\A Longer Name Now.txt"));
  ASSERT_TRUE(writeAt(writer, 6, "second"));
  // The reader was opened under the old name and before any write, yet it must see the size that
  // the other handle made.
  EXPECT_EQ(sizeOf(reader), 12u);
  HANDLE third = open(L"E:\\Other\\A Longer Name Now.txt", GENERIC_READ, shareAll, OPEN_EXISTING);
  EXPECT_EQ(sizeOf(third), 12u);
  CloseHandle(third);

  // Deleted while open: the name goes, the data stays until the last close.
  ASSERT_TRUE(DeleteFileW(L"E:\\Other\\A Longer Name Now.txt"));
  EXPECT_EQ(GetFileAttributesW(L"E:\\Other\\A Longer Name Now.txt"), INVALID_FILE_ATTRIBUTES);
  // The name is free at once, so two files exist here: this one, and the deleted one that only
  // handles reach.
  ASSERT_TRUE(writeFile(L"E:\\Other\\A Longer Name Now.txt", "a new file"));
  ASSERT_TRUE(writeAt(writer, 12, std::string(4000, 'z')));
  char buffer[16] = {};
  DWORD got = 0;
  // Each handle has its own file pointer, so the reader still starts at 0 despite the writer's
  // calls.
  ASSERT_TRUE(ReadFile(reader, buffer, 12, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "first second");
  CloseHandle(writer);
  // One handle is left, so the 4012 bytes of the nameless file still occupy clusters. Closing the
  // reader releases them.
  EXPECT_LT(freeBytes(), empty - 4000);
  CloseHandle(reader);
  EXPECT_EQ(readFile(L"E:\\Other\\A Longer Name Now.txt"), "a new file");
  ASSERT_TRUE(DeleteFileW(L"E:\\Other\\A Longer Name Now.txt"));
  EXPECT_EQ(freeBytes(), empty);
  expectClean(*disk);
}

TEST_F(FatVolumeTest, RenamesAndTheirRefusals) {
  auto disk = format(kFat12);
  ASSERT_TRUE(writeFile(L"E:\\name.txt", "source"));
  ASSERT_TRUE(writeFile(L"E:\\Target File.txt", "target that is replaced"));
  ASSERT_TRUE(makeFolder(L"E:\\Dir"));
  ASSERT_TRUE(writeFile(L"E:\\Dir\\inside", "x"));

  ASSERT_TRUE(MoveFileW(L"E:\\name.txt", L"E:\\NAME.txt"));  // case only
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"E:\\name.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, L"NAME.txt");
  FindClose(find);
  // The names differ only in case and so mean the same file; with no flags an existing target is
  // not replaced.
  EXPECT_FAILS_WITH_ERROR(MoveFileExW(L"E:\\NAME.txt", L"E:\\target file.txt", 0), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(L"E:\\NAME.txt", L"E:\\target file.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(readFile(L"E:\\Target File.txt"), "source");
  EXPECT_EQ(GetFileAttributesW(L"E:\\NAME.txt"), INVALID_FILE_ATTRIBUTES);
  // A folder moved below itself would be cut off from the root, in a loop of its own.
  EXPECT_FAILS_WITH_ERROR(MoveFileW(L"E:\\Dir", L"E:\\Dir\\Below"), ERROR_SHARING_VIOLATION);
  EXPECT_FAILS_WITH_ERROR(MoveFileW(L"E:\\Dir\\inside", L"E:\\Missing\\inside"), ERROR_PATH_NOT_FOUND);
  EXPECT_FAILS_WITH_ERROR(RemoveDirectoryW(L"E:\\Dir"), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(MoveFileW(L"E:\\Dir", L"E:\\Renamed Folder With A Long Name"));
  EXPECT_EQ(readFile(L"E:\\Renamed Folder With A Long Name\\inside"), "x");

  // More folders than are kept in memory, with files moved between them.
  ASSERT_TRUE(makeFolder(L"E:\\Many"));
  for (int i = 0; i < 100; ++i) {
    const std::wstring folder = L"E:\\Many\\Folder number " + std::to_wstring(i);
    ASSERT_TRUE(makeFolder(folder));
    ASSERT_TRUE(writeFile(folder + L"\\file.txt", std::to_string(i)));
  }
  for (int i = 0; i < 100; ++i) {
    const std::wstring from = L"E:\\Many\\Folder number " + std::to_wstring(i) + L"\\file.txt";
    // Adding 37 modulo 100 gives every folder exactly one file: file 0 goes to folder 37 and file
    // 63 to folder 0. The new name avoids a clash with a file.txt that has not moved yet.
    const std::wstring to = L"E:\\Many\\Folder number " + std::to_wstring((i + 37) % 100) + L"\\moved " +
                            std::to_wstring(i) + L".txt";
    ASSERT_TRUE(MoveFileW(from.c_str(), to.c_str()));
  }
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(readFile(L"E:\\Many\\Folder number " + std::to_wstring((i + 37) % 100) + L"\\moved " + std::to_wstring(i) +
                       L".txt"),
              std::to_string(i));
  expectClean(*disk);
}

TEST_F(FatVolumeTest, WriteProtectedMediaReadsButRefusesEveryChange) {
  auto disk = format(kFat16);
  ASSERT_TRUE(writeFile(L"E:\\Quillbase.zip", "launcher"));
  HANDLE before = open(L"E:\\Quillbase.zip", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  disk->setWriteProtected(true);
  // Compared again at the end: a refused call, or the close of the older handle, must not have
  // sent a single write to the disk.
  const unsigned writes = disk->writes();
  // The handle was opened while writing was allowed, so the refusal has to come at the write
  // itself.
  EXPECT_FALSE(writeAt(before, 0, "changed"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  CloseHandle(before);

  EXPECT_EQ(readFile(L"E:\\Quillbase.zip"), "launcher");
  // With protection already on, asking for write access fails at the open and not only at the
  // first write.
  EXPECT_EQ(open(L"E:\\Quillbase.zip", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  EXPECT_EQ(open(L"E:\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  EXPECT_FAILS_WITH_ERROR(makeFolder(L"E:\\Folder"), ERROR_WRITE_PROTECT);
  EXPECT_FAILS_WITH_ERROR(DeleteFileW(L"E:\\Quillbase.zip"), ERROR_WRITE_PROTECT);
  EXPECT_FAILS_WITH_ERROR(MoveFileW(L"E:\\Quillbase.zip", L"E:\\other.zip"), ERROR_WRITE_PROTECT);
  EXPECT_FAILS_WITH_ERROR(SetFileAttributesW(L"E:\\Quillbase.zip", FILE_ATTRIBUTE_HIDDEN), ERROR_WRITE_PROTECT);
  EXPECT_EQ(disk->writes(), writes);
}

TEST_F(FatVolumeTest, UnformattedVolumeAnswersAsWindowsDoes) {
  // Zeros, an MBR whose partition holds no FAT, and a boot sector with a
  // broken layout.
  std::vector<std::uint8_t> zeros(4 << 20);
  std::vector<std::uint8_t> mbr = zeros;
  // The type byte of the first partition entry announces FAT32, while the partition itself holds
  // only zeros.
  mbr[446 + 4] = 0x0C;
  mbr[446 + 8] = 0x08;     // from sector 2048
  mbr[446 + 13] = 0x10;    // 4096 sectors
  // The signature that ends the first sector makes it count as a partition table and not as blank
  // data.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  format(kFat12);
  // format() is used only to get a valid image, so that the field cleared next is the one thing
  // wrong with it.
  std::vector<std::uint8_t> broken = MemoryDisk::load(image().file())->bytes();
  broken[11] = broken[12] = 0;  // bytes per sector
  for (auto* bytes : {&zeros, &mbr, &broken}) {
    // E: still holds the volume from format() or from the previous round.
    names().unmount(L'E');
    auto volume = mount(std::make_shared<MemoryDisk>(*bytes, 512));
    EXPECT_EQ(open(L"E:\\file.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    EXPECT_EQ(open(L"E:\\file.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(L"E:\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    EXPECT_FAILS_WITH_ERROR(GetDiskFreeSpaceExW(L"E:\\", nullptr, nullptr, nullptr), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_FAILS_WITH_ERROR(makeFolder(L"E:\\Folder"), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(GetFileAttributesW(L"E:\\"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
    platform::VolumeInformation info;
    // information() returns its error code directly instead of through GetLastError.
    EXPECT_EQ(volume->information(info), DWORD(ERROR_UNRECOGNIZED_VOLUME));
  }
}

TEST_F(FatVolumeTest, DismountDropsWhatWasReadAndTheHandlesOpenedBefore) {
  // A second image as a raw format or image write would leave the sectors.
  const fs::path other = temp() / "other.img";
  FatImage otherImage(kFat12, other);
  ASSERT_EQ(otherImage.create("OTHER"), "");
  ASSERT_EQ(run("mcopy " + otherImage.mtools() + " /dev/null ::/fresh.txt").status, 0);
  const std::vector<std::uint8_t> reformatted = MemoryDisk::load(other)->bytes();

  // Has the size of the other image, so that its bytes can be swapped in later without changing
  // the size of the disk.
  auto disk = std::make_shared<MemoryDisk>(std::vector<std::uint8_t>(reformatted.size()), 512);
  auto volume = mount(disk);
  // This first access makes the volume read the blank disk; the answer is what it must hold on to
  // until invalidate().
  EXPECT_EQ(GetFileAttributesW(L"E:\\fresh.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
  disk->bytes() = reformatted;
  EXPECT_EQ(GetFileAttributesW(L"E:\\fresh.txt"), INVALID_FILE_ATTRIBUTES);  // nothing is read again yet
  volume->invalidate();
  EXPECT_NE(GetFileAttributesW(L"E:\\fresh.txt"), INVALID_FILE_ATTRIBUTES);
  platform::VolumeInformation info;
  ASSERT_EQ(volume->information(info), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(info.fileSystem, L"FAT");
  EXPECT_EQ(info.label, L"OTHER");
  EXPECT_EQ(info.serialNumber, 0x1A2B3C4Du);

  ASSERT_TRUE(writeFile(L"E:\\kept open.txt", "before"));
  HANDLE h = open(L"E:\\kept open.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  // Puts back the image from before "kept open.txt" was written, so the open handle refers to a
  // file that is no longer on the disk.
  disk->bytes() = reformatted;
  volume->invalidate();
  char buffer[8];
  DWORD got = 0;
  // The handle belongs to the content before the dismount. Using its old clusters would read or
  // overwrite whatever lies there now.
  EXPECT_FAILS_WITH_ERROR(ReadFile(h, buffer, sizeof buffer, &got, nullptr), ERROR_NOT_READY);
  EXPECT_FALSE(writeAt(h, 0, "after"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(L"E:\\kept open.txt"), INVALID_FILE_ATTRIBUTES);
  // Compared after the close, so neither the refused write nor closing the old handle may have
  // changed a byte.
  EXPECT_EQ(disk->bytes(), reformatted);

  disk->bytes().assign(reformatted.size(), 0);
  volume->invalidate();
  EXPECT_EQ(GetFileAttributesW(L"E:\\fresh.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_UNRECOGNIZED_VOLUME));
}

TEST_F(FatVolumeTest, Fat32ReportsItsNameAndKeepsFilesApartUnderConcurrentWriters) {
  auto disk = format(kFat32);
  platform::VolumeInformation info;
  ASSERT_EQ(volume().information(info), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(info.fileSystem, L"FAT32");
  EXPECT_EQ(info.label, L"QBTEST");

  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The number is captured by value, because the loop changes its variable while the threads
    // run.
    writers.emplace_back([t] {
      const std::wstring path = L"E:\\writer " + std::to_wstring(t) + L".bin";
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
      const std::string data = pattern(200000, t);
      DWORD written = 0;
      // Each thread makes 200 writes, so the four files grow side by side and compete for free
      // clusters. As 1000 is no multiple of 512, writes also end inside a sector.
      for (std::size_t at = 0; at < data.size(); at += 1000)
        WriteFile(h, data.data() + at, 1000, &written, nullptr);
      CloseHandle(h);
    });
  }
  // The writers share their files with nobody, so reading has to wait until every handle is
  // closed.
  for (auto& w : writers) w.join();
  // The pattern depends on the thread's number, so a cluster given to two files would show as a
  // difference.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(readFile(L"E:\\writer " + std::to_wstring(t) + L".bin"), pattern(200000, t));
  expectClean(*disk);
}

}  // namespace
