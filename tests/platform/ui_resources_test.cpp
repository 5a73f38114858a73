// Resources by module and language, the script compiler's errors,
// FormatMessageW, images and the program's version information.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/ResourceTable.h"
#include "platform/WindowManager.h"
#include "ui_resources/ui_test_ids.h"
#include "windows.h"

namespace {

// Tests here switch the thread's locale, so TearDown puts US English back for whatever runs next
// on this thread.
class UiResources : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
  void TearDown() override { SetThreadLocale(0x0409); }
};

// Builds the result from the returned length, so a missing string, which returns 0, becomes an
// empty one. Text over 63 characters would be cut, as one place of the 64 goes to the terminator.
std::wstring loadString(UINT id) {
  wchar_t buffer[64];
  const int length = LoadStringW(nullptr, id, buffer, 64);
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

TEST_F(UiResources, StringsFollowTheThreadLocaleWithTheFallbacks) {
  struct Case {
    LANGID locale;
    UINT id;
    const wchar_t* expected;
  };
  // The low ten bits of a language id are the language and the rest the regional variant. 0x0807
  // and 0x0407 both hold 0x07, German, which is why the Swiss id can find the German string, while
  // 0x0413 holds 0x13 and matches no string present.
  const Case cases[] = {
      {0x0409, IDS_HELLO, L"Hello"},
      {0x0407, IDS_HELLO, L"Hallo"},           // exact
      {0x0807, IDS_HELLO, L"Hallo"},           // Swiss German: the default German
      {0x0C0A, IDS_HELLO, L"Hola"},            // exact (modern Spanish)
      {0x040A, IDS_HELLO, L"Hola"},            // traditional Spanish: the Spanish present
      {0x0804, IDS_HELLO, L"\u4F60\u597D"},    // simplified Chinese, from UTF-8
      {0x0413, IDS_HELLO, L"Hello"},           // Dutch is absent: 1033
      {0x0407, IDS_NEUTRAL_ONLY, L"neutral"},  // neutral before 1033
      {0x0407, IDS_FRENCH_ONLY, L"seulement"}, // the first present
  };
  for (const auto& c : cases) {
    // A failure shows the locale in decimal: 1031 for 0x0407.
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(SetThreadLocale(c.locale));
    EXPECT_EQ(loadString(c.id), c.expected);
  }
}

TEST_F(UiResources, LoadStringCutsToTheBufferAndHandsOutTheStringItself) {
  wchar_t small[6];
  // Room for six characters means five of text and the terminator: S, a, y, a space and the quote.
  EXPECT_EQ(LoadStringW(nullptr, IDS_LONG, small, 6), 5);
  EXPECT_STREQ(small, L"Say \"");
  const wchar_t* direct = nullptr;
  // With a size of 0 the buffer argument is taken as the address of a pointer, which is set to the
  // stored string. That string need not end in a null, so the returned length has to bound it.
  const int length = LoadStringW(nullptr, IDS_LONG, reinterpret_cast<LPWSTR>(&direct), 0);
  EXPECT_EQ(std::wstring(direct, static_cast<std::size_t>(length)), L"Say \"hi\"\tandA\nbye");
  // A missing id also empties the buffer, which still held the cut text from the first call.
  EXPECT_EQ(LoadStringW(nullptr, 9999, small, 6), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_STREQ(small, L"");
}

TEST_F(UiResources, DialogTemplatesFollowTheLanguageToo) {
  const auto table = platform::Machine::instance().modules().resources(nullptr);
  ASSERT_TRUE(table);
  // The language is passed in directly here, so the thread's locale plays no part. 0x040A gets the
  // English caption although Spanish strings exist: the fallback is chosen for each resource, not
  // once for a language.
  EXPECT_EQ(table->dialog(IDD_WELCOME, 0x0407)->caption, L"Testassistent");
  EXPECT_EQ(table->dialog(IDD_WELCOME, 0x0807)->items.at(0).text, L"Willkommen");
  EXPECT_EQ(table->dialog(IDD_WELCOME, 0x040A)->caption, L"Test Wizard");
  const auto* choice = table->dialog(IDD_CHOICE, 0x0409);
  ASSERT_TRUE(choice);
  ASSERT_EQ(choice->items.size(), 5u);
  // Default styles, the ones given, and NOT.
  EXPECT_EQ(choice->items[0].style, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP);
  // A checkbox is a tab stop by default, so the missing WS_TABSTOP is the effect of NOT.
  EXPECT_EQ(choice->items[2].style, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX);
  EXPECT_EQ(choice->items[3].className, L"ListBox");
  EXPECT_EQ(choice->items[4].id, -1);
}

TEST_F(UiResources, ADialogIsMadeInTheThreadsLanguage) {
  // The fixture's SetUp names only the machine, so this test clears the windows itself, before and
  // after.
  platform::WindowManager::instance().reset();
  ASSERT_TRUE(SetThreadLocale(0x0407));
  // A page's template is a child's.
  EXPECT_EQ(CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_WELCOME), nullptr, nullptr, 0), nullptr);
  // "#32770" is the system's dialog class. The window has no size and serves only as the parent a
  // child template needs.
  const HWND parent = CreateWindowExW(0, L"#32770", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_WELCOME), parent, nullptr, 0);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(GetParent(dialog), parent);
  wchar_t text[32];
  GetWindowTextW(dialog, text, 32);
  EXPECT_STREQ(text, L"Testassistent");
  // The count leaves out the terminator: "Willkommen" has 10 letters.
  EXPECT_EQ(GetDlgItemTextW(dialog, IDC_TITLE, text, 32), 10u);
  EXPECT_STREQ(text, L"Willkommen");
  // Dialog units are quarters of the font's average width and eighths of its height, so 4 by 8
  // gives exactly one character cell: 4 * 6 / 4 = 6 and 8 * 13 / 8 = 13.
  RECT rect{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dialog, &rect));
  EXPECT_EQ(rect.right, 6);  // "MS Shell Dlg" 8 points: 6 by 13
  EXPECT_EQ(rect.bottom, 13);
  // Destroying a parent takes its children with it, so the dialog needs no call of its own.
  EXPECT_TRUE(DestroyWindow(parent));
  EXPECT_FALSE(IsWindow(dialog));
  platform::WindowManager::instance().reset();
}

TEST_F(UiResources, AModuleWithoutResourcesHasNone) {
  platform::Machine::instance().modules().addModule(L"plain.dll");
  HMODULE plain = LoadLibraryW(L"plain.dll");
  ASSERT_TRUE(plain);
  wchar_t buffer[8];
  // A module lacking resources gives nothing, even for an id the program itself has: there is no
  // fallback from one module to another.
  EXPECT_EQ(LoadStringW(plain, IDS_HELLO, buffer, 8), 0);
  EXPECT_EQ(CreateDialogParamW(plain, MAKEINTRESOURCEW(IDD_BOX), nullptr, nullptr, 0), nullptr);

  auto table = std::make_shared<platform::ResourceTable>();
  table->addString(0x0409, IDS_HELLO, L"from the module");
  // The table is attached after the module was loaded, and the handle obtained earlier must see
  // it.
  platform::Machine::instance().modules().setResources(L"plain.dll", table);
  // The text has 15 characters; 8 places keep 7 of them and the terminator.
  EXPECT_EQ(LoadStringW(plain, IDS_HELLO, buffer, 8), 7);
  EXPECT_STREQ(buffer, L"from th");
}

TEST_F(UiResources, ImagesCarryTheirFilesAndSizes) {
  const HBITMAP watermark = LoadBitmapW(nullptr, MAKEINTRESOURCEW(IDB_WATERMARK));
  ASSERT_TRUE(watermark);
  BITMAP bitmap{};
  // For a bitmap, GetObjectW returns the number of bytes it wrote, so a full structure means
  // success.
  ASSERT_EQ(GetObjectW(watermark, sizeof bitmap, &bitmap), static_cast<int>(sizeof bitmap));
  EXPECT_EQ(bitmap.bmWidth, 4);
  EXPECT_EQ(bitmap.bmHeight, 8);
  EXPECT_TRUE(DeleteObject(watermark));
  // The first delete ended the handle's life, so a second one must fail.
  EXPECT_FALSE(DeleteObject(watermark));

  const HICON icon = LoadIconW(nullptr, IDI_WARNING);
  // Both names stand for the same system icon, and a shared icon has one handle however often it
  // is loaded.
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_EXCLAMATION));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_WARNING));  // shared: still there
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(5)), nullptr);

  const HANDLE shared = LoadImageW(nullptr, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, LR_SHARED);
  EXPECT_EQ(shared, nullptr);  // a null instance has only the system's
  const HMODULE program = GetModuleHandleW(nullptr);
  // The program's own icons need its module handle, unlike LoadStringW and LoadBitmapW above,
  // which take null for the program.
  const HANDLE appIcon = LoadImageW(program, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, LR_SHARED);
  ASSERT_TRUE(appIcon);
  EXPECT_EQ(appIcon, LoadImageW(program, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, LR_SHARED));
  // Without LR_SHARED each load makes a separate icon, hence a different handle.
  EXPECT_NE(appIcon, LoadImageW(program, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, 0));
  // LR_LOADFROMFILE makes the name a file path, which a numeric id cannot be.
  EXPECT_EQ(LoadImageW(program, MAKEINTRESOURCEW(IDI_APP), IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);

  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_TRUE(wait);
  SetCursor(wait);
  EXPECT_EQ(platform::Desktop::instance().cursor(), L"IDC_WAIT");
}

TEST_F(UiResources, TheProgramsVersionComesFromItsScript) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // The version is asked for by path, so a file must exist at the program's path. It is left
  // empty, so the numbers checked below cannot come from its contents.
  const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  // VerQueryValueW hands out pointers into this block, not copies, so it has to outlive `fixed`
  // and `text`.
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  // Each DWORD packs two 16-bit parts, the higher first: 0x00030001 is 3.1 and 0x0004000F is 4.15,
  // together 3.1.4.15.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00030001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x0004000Fu);
  LPWSTR text = nullptr;
  // The block's name is the language 0409 followed by the code page 04b0, which is 1200, Unicode.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileVersion", reinterpret_cast<LPVOID*>(&text), &length));
  EXPECT_STREQ(text, L"3.1.4.15");
}

// Scripts from memory, for the compiler's errors.
bool readFromMap(const std::filesystem::path& file, std::string& bytes, void* context) {
  const auto& files = *static_cast<const std::map<std::string, std::string>*>(context);
  // The generic form uses forward slashes on every platform, so the map's keys match everywhere.
  const auto it = files.find(file.generic_string());
  // A false result is what the compiler reports as "cannot read", as for missing.bmp below.
  if (it == files.end()) return false;
  bytes = it->second;
  return true;
}

TEST_F(UiResources, ScriptErrorsNameTheirFileAndLine) {
  struct Case {
    const char* script;
    int line;
    const char* message;
    const char* file = "s.rc";
  };
  const Case cases[] = {
      {"STRINGTABLE\nBEGIN\n  1 \"a\"\n  2 \"unterminated\nEND\n", 4, "unterminated string"},
      {"1 DIALOGEX 0, 0, 10, 10\nBEGIN\n  LTEXT \"x\", 1, 0, 0, 5\nEND\n", 3, "expected ','"},
      {"\n\n5 BITMAP \"missing.bmp\"\n", 3, "cannot read missing.bmp"},
      {"1 DIALOGEX 0, 0, 10, 10\nSTYLE WS_CHILD | WS_NOSUCH\nBEGIN\nEND\n", 2, "unknown name WS_NOSUCH"},
      {"#include \"ids.h\"\nSTRINGTABLE BEGIN IDS_A \"a\" END\n", 2, "expected a value", "ids.h"},
      {"NAMED BITMAP \"x.bmp\"\n", 1, "resource names must be numbers: NAMED"},
      {"1 MENU\n", 1, "unsupported resource type MENU"},
      {"STRINGTABLE\nBEGIN\n  70000 \"a\"\nEND\n", 3, "resource id out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const std::map<std::string, std::string> files = {{"s.rc", c.script}, {"ids.h", "// ids\n#define IDS_A 1 +\n"}};
    platform::ResourceTable table;
    platform::ResourceScriptError error;
    // The context parameter is a plain void pointer, so const is cast away here; readFromMap puts
    // it back and only reads the map.
    EXPECT_FALSE(platform::compileResourceScript("s.rc", table, error, readFromMap, const_cast<void*>(static_cast<const void*>(&files))));
    EXPECT_EQ(error.file.generic_string(), c.file);
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

TEST_F(UiResources, FormatMessageInsertsFromAnArgumentArray) {
  struct Case {
    const wchar_t* format;
    const wchar_t* expected;
  };
  const wchar_t* drive = L"Q5";
  // One slot for each insert, counted from 1: strings go in as pointers, numbers as values. The
  // text "eleventh" sits in slot 12, so "%12 of them" shows that both digits are read; taking %1
  // alone would give "first2 of them".
  const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(L"first"), reinterpret_cast<DWORD_PTR>(drive), 42,
                                 0xBEEF, 3, 4, 5, 6, 7, 8, 9, reinterpret_cast<DWORD_PTR>(L"eleventh")};
  const Case cases[] = {
      {L"%1 and %2", L"first and Q5"},
      {L"%2%1", L"Q5first"},
      {L"%3!d! files, %4!04X!", L"42 files, BEEF"},
      {L"%1!-8s!|", L"first   |"},
      {L"100%% done%n", L"100% done\r\n"},
      {L"stop%0 here", L"stop"},
      {L"%12 of them", L"eleventh of them"},
      {L"a%.b%!", L"a.b!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    wchar_t buffer[64];
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter points to the array itself and not to
    // a va_list, hence the cast.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.format, 0, 0,
                                        buffer, 64, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    EXPECT_EQ(std::wstring(buffer, length), c.expected);
  }
  wchar_t small[8];
  // "first first" needs 11 characters and a terminator. Where LoadStringW cuts the text, this call
  // fails and returns 0.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1 %1", 0, 0, small, 8,
                           reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments))),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  wchar_t kept[16];
  // Inserts are copied as they stand, so no arguments are needed.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, L"%1 stays", 0, 0, kept, 16,
                           nullptr),
            8u);
  EXPECT_STREQ(kept, L"%1 stays");
  // The format opened by the exclamation mark is never closed, which makes the message invalid.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, L"%1!bad", 0, 0, kept, 16,
                           reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments))),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
