/*
 * Checks how module names, exported functions and load counts are resolved by the Windows calls
 * GetModuleHandleW, LoadLibraryW, GetProcAddress and FreeLibrary. Tests change the machine's
 * module table through modules() and then look at the effect through those calls. The machine is
 * one object for the whole test program, so the fixture resets it before each test. A test that
 * resets it midway fetches its handles and function addresses again afterwards.
 */
#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/Modules.h"

namespace {

using IsWow64ProcessFn = BOOL (*)(HANDLE, BOOL*);

template <class F>
F as(FARPROC address) {
  // The step through void (*)() avoids compiler warnings about casting between unlike function
  // types. Nothing checks F, so it must be the function's real type.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
}

platform::ModuleTable& modules() { return platform::Machine::instance().modules(); }

class Modules : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

TEST_F(Modules, Kernel32IsFoundByItsNamesWithoutCase) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  struct Case {
    const wchar_t* name;
    bool found;
  };
  const Case cases[] = {
      {L"KERNEL32.DLL", true},
      {L"kernel32", true},
      {L"C:\\WINDOWS\\system32\\Kernel32.dll", true},
      {L"kernel32.", false},  // a trailing dot: a file without extension
      {L"kernel33.dll", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(c.name), c.found ? kernel32 : nullptr);
    EXPECT_EQ(LoadLibraryW(c.name), c.found ? kernel32 : nullptr);
    // Gives back the load that LoadLibraryW just counted; GetModuleHandleW counted none.
    if (c.found) {
      EXPECT_TRUE(FreeLibrary(kernel32));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    }
  }
}

TEST_F(Modules, IsWow64ProcessAnswersTheProfile) {
  for (const bool wow64 : {false, true}) {
    SCOPED_TRACE(wow64);
    auto profile = platform::OsProfile::windowsXP(2);
    profile.wow64 = wow64;
    platform::Machine::instance().reset(profile);
    const auto isWow64 = as<IsWow64ProcessFn>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process"));
    ASSERT_NE(isWow64, nullptr);
    // Neither TRUE nor FALSE, so a call that succeeds without writing its answer fails the
    // comparison below.
    BOOL answer = -1;
    ASSERT_TRUE(isWow64(GetCurrentProcess(), &answer));
    EXPECT_EQ(answer, wow64 ? TRUE : FALSE);
    EXPECT_FALSE(isWow64(reinterpret_cast<HANDLE>(0x1234), &answer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST_F(Modules, ARemovedFunctionIsNotFoundUntilTheMachineIsReset) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  ASSERT_TRUE(modules().removeFunction(L"Kernel32", "IsWow64Process"));
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(kernel32, "IsWow64Process"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Nothing is left to remove, so a second removal reports failure.
  EXPECT_FALSE(modules().removeFunction(L"kernel32", "IsWow64Process"));

  platform::Machine::instance().reset();
  EXPECT_NE(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process"), nullptr);
}

TEST_F(Modules, FunctionNamesKeepTheirCaseAndOrdinalsAreNotExported) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // GetProcAddress takes a pointer value up to 0xFFFF as an ordinal, so 1 and 0xFFFF must be
  // refused without being read as text.
  for (LPCSTR name : {"iswow64process", "", reinterpret_cast<LPCSTR>(1), reinterpret_cast<LPCSTR>(0xFFFF)}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  }
  EXPECT_EQ(GetProcAddress(GetModuleHandleW(nullptr), "IsWow64Process"), nullptr) << "the program exports nothing";
}

int waitForHelper(DWORD) { return 0; }

// The helper's count goes to 1 with LoadLibraryW and to 2 with LoadLibraryExW, even as a data
// file. GetModuleHandleW adds nothing, so the first FreeLibrary leaves 1 and the second unloads
// the module.
TEST_F(Modules, LoadCountsDecideWhenAModuleUnloads) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"helper32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  // Makes the module known to the table, which is what lets LoadLibraryW find it; before this call
  // the same name failed.
  modules().addFunction(L"helper32.dll", "WaitForHelper",
                        platform::exportAddress(&waitForHelper));
  EXPECT_EQ(GetModuleHandleW(L"helper32"), nullptr) << "known, not loaded";
  const HMODULE first = LoadLibraryW(L"Helper32.dll");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(LoadLibraryExW(L"helper32", nullptr, LOAD_LIBRARY_AS_DATAFILE), first);
  EXPECT_EQ(GetModuleHandleW(L"helper32.dll"), first);
  EXPECT_EQ(as<int (*)(DWORD)>(GetProcAddress(first, "WaitForHelper")), &waitForHelper);

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleW(L"helper32.dll"), first) << "one load left";
  EXPECT_TRUE(FreeLibrary(first));
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(L"helper32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(first, "WaitForHelper"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(LoadLibraryW(L"helper32.dll"), first) << "a module keeps its handle";

  // The reload above is still counted here: removal doesn't wait for a FreeLibrary, and later
  // loads fail as for an unknown name.
  ASSERT_TRUE(modules().removeModule(L"HELPER32"));
  EXPECT_EQ(GetProcAddress(first, "WaitForHelper"), nullptr);
  EXPECT_EQ(LoadLibraryW(L"helper32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Modules, ModulesLoadedWithTheProcessStay) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  // None of these calls has a matching load, yet the handle must stay valid.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(kernel32));
  EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel32);
  const HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_TRUE(FreeLibrary(program));
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  EXPECT_NE(program, kernel32);
}

}  // namespace
