// FindFirstFileW / FindNextFileW: wildcards, "." and "..", the end and the errors.
#include <algorithm>
#include <vector>

#include "files_fixture.h"

namespace {

using filestest::FilesTest;

// The names a search returns, or the error of FindFirstFileW as "<n>".
std::vector<std::wstring> find(const std::wstring& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  // A failed search comes back as a one-element list, so a test compares names and errors in the
  // same way. ERROR_FILE_NOT_FOUND, for example, becomes "<2>". Windows file names cannot hold
  // angle brackets, so an error is not mistaken for a name.
  if (h == INVALID_HANDLE_VALUE) return {L"<" + std::to_wstring(GetLastError()) + L">"};
  std::vector<std::wstring> names;
  // FindFirstFileW has already filled `data` with the first entry, so it is stored before
  // FindNextFileW overwrites it.
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(h, &data));
  // The error is read before FindClose, which may change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

// Formats a code exactly as find() does, for use in expected lists.
std::wstring error(DWORD code) { return L"<" + std::to_wstring(code) + L">"; }

class FindTest : public FilesTest {
 protected:
  // The base class resets the machine first; folders made before that would be lost with the old
  // drive.
  void SetUp() override {
    FilesTest::SetUp();
    ASSERT_TRUE(makeFolder(L"C:\\w"));
    // The five bytes written here are the size that EntriesCarrySizeAndAttributes expects.
    for (const wchar_t* name : {L"a", L"a.txt", L"B.TXT", L"readme", L"a.b.txt", L"ab", L"abc.txt.bak", L"x.t"})
      ASSERT_TRUE(writeFile(std::wstring(L"C:\\w\\") + name, "12345"));
    // Sub stays empty, so a search in it gives the two dot entries and then ends.
    ASSERT_TRUE(makeFolder(L"C:\\w\\Sub"));
  }
};

TEST_F(FindTest, WildcardsMatchAsWindowsMatchesThem) {
  using Names = std::vector<std::wstring>;
  // The vectors compare in order, so the order of results is tested too: dot entries first, then
  // names sorted without regard to case, which puts B.TXT after abc.txt.bak.
  const Names everything = {L".",  L"..",          L"a",     L"a.b.txt", L"a.txt", L"ab",
                            L"abc.txt.bak", L"B.TXT", L"readme",  L"Sub",   L"x.t"};
  struct Case {
    const wchar_t* pattern;
    Names names;
  };
  // "*.*" also finds names without a dot, such as readme. "*.txt" leaves out abc.txt.bak because
  // the pattern must reach the end of the name.
  const Case cases[] = {
      {L"*", everything},
      {L"*.*", everything},
      {L"*.txt", {L"a.b.txt", L"a.txt", L"B.TXT"}},
      {L"*.TXT", {L"a.b.txt", L"a.txt", L"B.TXT"}},
      {L"a*", {L"a", L"a.b.txt", L"a.txt", L"ab", L"abc.txt.bak"}},
      {L"a?", {L"a", L"ab"}},  // "?" also matches nothing at the end
      {L"?", {L"a"}},
      {L"a??", {L"a", L"ab"}},
      {L"?.txt", {L"a.txt", L"B.TXT"}},
      {L"a*.*", {L"a", L"a.b.txt", L"a.txt", L"ab", L"abc.txt.bak"}},
      {L"*t", {L"a.b.txt", L"a.txt", L"B.TXT", L"x.t"}},
      {L"*.bak", {L"abc.txt.bak"}},
      {L"s*", {L"Sub"}},
      {L"README", {L"readme"}},
      {L"sub", {L"Sub"}},
      {L"no*", {error(ERROR_FILE_NOT_FOUND)}},
      {L"none.txt", {error(ERROR_FILE_NOT_FOUND)}},
  };
  for (const auto& c : cases) EXPECT_EQ(find(std::wstring(L"C:\\w\\") + c.pattern), c.names) << c.pattern;
}

TEST_F(FindTest, DotEntriesOnlyBelowTheRoot) {
  EXPECT_EQ(find(L"C:\\w\\Sub\\*"), (std::vector<std::wstring>{L".", L".."}));
  const auto root = find(L"C:\\*");
  // front() below needs a list that is not empty.
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.front(), L".");
  EXPECT_EQ(std::count(root.begin(), root.end(), L".."), 0);
  EXPECT_EQ(std::count(root.begin(), root.end(), L"w"), 1);
}

TEST_F(FindTest, Errors) {
  // A missing folder, or a file used as one, gives a path error; a missing name in an existing
  // folder gives a file error.
  EXPECT_EQ(find(L"C:\\missing\\*"), std::vector<std::wstring>{error(ERROR_PATH_NOT_FOUND)});
  EXPECT_EQ(find(L"C:\\w\\a.txt\\*"), std::vector<std::wstring>{error(ERROR_PATH_NOT_FOUND)});
  EXPECT_EQ(find(L"C:\\w\\"), std::vector<std::wstring>{error(ERROR_FILE_NOT_FOUND)});
  EXPECT_EQ(find(L"C:\\w\\a|*"), std::vector<std::wstring>{error(ERROR_INVALID_NAME)});
  EXPECT_EQ(find(L"Q:\\*"), std::vector<std::wstring>{error(ERROR_PATH_NOT_FOUND)});

  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"C:\\w\\Sub\\*", &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // FindFirstFileW took ".", this call takes "..", and the next one finds the end.
  ASSERT_TRUE(FindNextFileW(search, &data));
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  // Asking again after the end gives the same error, and the handle stays valid until FindClose.
  EXPECT_FALSE(FindNextFileW(search, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  EXPECT_FALSE(FindClose(search));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A file handle is no search: FindClose leaves it open.
  HANDLE file = open(L"C:\\w\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(FindClose(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(file));
}

TEST_F(FindTest, EntriesCarrySizeAndAttributes) {
  ASSERT_TRUE(SetFileAttributesW(L"C:\\w\\readme", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(L"C:\\w\\READ*", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The comparison is exact: SetFileAttributesW replaced the whole set, so no other bit may
  // remain.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // The high half advances about every 429 seconds from 1601, so a real date cannot leave it zero.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  FindClose(h);
  h = FindFirstFileW(L"C:\\w\\s?b", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

}  // namespace
