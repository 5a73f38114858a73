// Dialog resources as bytes and dialogs from templates in memory: a
// resource's template read back through FindResourceW makes the same
// dialog, items and font included; templates that are cut short or lie
// outside the platform's memory are refused.
#include <cstring>

#include "platform/ModuleTable.h"
#include "platform/ResourceTable.h"
#include "ui_test_support.h"

namespace {

// Gives its tests a module, bytes.dll, whose only dialog resource is number 330, built here field
// by field so that the expected caption, texts and ids are known.
class UiDialogBytes : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    auto table = std::make_shared<platform::ResourceTable>();
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    dialog.cx = 200;
    dialog.cy = 80;
    dialog.caption = L"Bytes \u00e4";
    dialog.fontFace = L"MS Shell Dlg";
    dialog.fontPoints = 8;
    dialog.items.push_back({L"Button", L"&No", 0, 7, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 10, 50, 50, 14});
    dialog.items.push_back({L"Static", L"Text", 0, 20, WS_CHILD | WS_VISIBLE, 0, 10, 10, 100, 8});
    // Button and Static have predefined class numbers in the dialog template format, but this
    // class has none, so its name must travel through the bytes as a string.
    dialog.items.push_back({L"msctls_progress32", L"", 0, 21, WS_CHILD, 0, 10, 30, 100, 8});
    table->addDialog(0x0409, 330, std::move(dialog));
    // The table is attached under the module's name before LoadLibraryW asks for that name; the
    // handle it returns is what the resource calls search.
    platform::Machine::instance().modules().setResources(L"bytes.dll", table);
    m_module = LoadLibraryW(L"bytes.dll");
    ASSERT_NE(m_module, nullptr);
  }
  void TearDown() override { FreeLibrary(m_module); }

  // The dialog resource's bytes in global memory.
  HGLOBAL copyOfTemplate(DWORD& size) {
    // The resource's bytes belong to the module, so the caller gets a copy of its own and must
    // release it with GlobalFree. The size is filled in even when null is returned.
    HRSRC resource = FindResourceW(m_module, MAKEINTRESOURCEW(330), RT_DIALOG);
    size = SizeofResource(m_module, resource);
    const void* bytes = LockResource(LoadResource(m_module, resource));
    if (!bytes || size == 0) return nullptr;
    // A GMEM_FIXED handle is itself the block's address, so it can be copied to and cast without
    // GlobalLock.
    HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
    std::memcpy(copy, bytes, size);
    return copy;
  }

  HMODULE m_module = nullptr;
};

TEST_F(UiDialogBytes, ATemplateReadAsBytesMakesTheSameDialog) {
  DWORD size = 0;
  HGLOBAL copy = copyOfTemplate(size);
  ASSERT_NE(copy, nullptr);
  DWORD style = 0;
  // In the extended form the version and signature (4 bytes), the help id (4) and the extended
  // style (4) come first, which puts the style at byte 12. SetUp names a font but not DS_SETFONT,
  // so the flag has to be added when the bytes are made.
  std::memcpy(&style, static_cast<BYTE*>(copy) + 12, sizeof style);
  EXPECT_TRUE(style & DS_SETFONT) << "the extended form's style is its fourth DWORD";
  HWND dialog = CreateDialogIndirectParamW(m_module, static_cast<LPCDLGTEMPLATEW>(copy), nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  WCHAR text[64];
  GetWindowTextW(dialog, text, 64);
  EXPECT_STREQ(text, L"Bytes \u00e4");
  // The template has no WS_VISIBLE, so creating the dialog must not show it.
  EXPECT_FALSE(IsWindowVisible(dialog));
  ASSERT_NE(GetDlgItem(dialog, 7), nullptr);
  GetWindowTextW(GetDlgItem(dialog, 7), text, 64);
  EXPECT_STREQ(text, L"&No");
  GetClassNameW(GetDlgItem(dialog, 21), text, 64);
  EXPECT_STREQ(text, L"msctls_progress32") << "a class by name";
  DestroyWindow(dialog);
  EXPECT_EQ(GlobalFree(copy), nullptr);
}

TEST_F(UiDialogBytes, TemplatesCutShortOrOutsideThePlatformsMemoryAreRefused) {
  DWORD size = 0;
  HGLOBAL copy = copyOfTemplate(size);
  ASSERT_NE(copy, nullptr);
  // CreateDialogIndirectParamW is given no length, so the allocation's own size is the only bound.
  // The header and the first items are still whole here, and the missing end shows only when the
  // last item is read.
  HGLOBAL cut = GlobalAlloc(GMEM_FIXED, size - 3);
  std::memcpy(cut, copy, size - 3);
  SetLastError(0);
  EXPECT_EQ(CreateDialogIndirectParamW(m_module, static_cast<LPCDLGTEMPLATEW>(cut), nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // These bytes are complete and equal to the good template; only their place, in the vector's
  // memory, can be the reason for refusing them.
  std::vector<BYTE> elsewhere(static_cast<BYTE*>(copy), static_cast<BYTE*>(copy) + size);
  EXPECT_EQ(CreateDialogIndirectParamW(m_module, reinterpret_cast<LPCDLGTEMPLATEW>(elsewhere.data()), nullptr,
                                       nullptr, 0),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FindResourceW(m_module, MAKEINTRESOURCEW(331), RT_DIALOG), nullptr);
  EXPECT_EQ(GlobalFree(cut), nullptr);
  EXPECT_EQ(GlobalFree(copy), nullptr);
  // GlobalFree returns null on success and the handle itself on failure.
  EXPECT_EQ(GlobalFree(copy), copy) << "freed already";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
