/*
 * Checks how names and handles lead to kernel objects inside one process: when two names mean the
 * same object, which names are refused, and when a name becomes free again. Creating returns a
 * handle whether the object is new or already there, so the last error tells the two apart and is
 * read straight after the call. Whether two handles share an object is seen by changing its state
 * through one and waiting with timeout 0 on the other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "KernelTestSupport.h"

namespace {

using kernel_test::runToEnd;

class KernelNames : public kernel_test::ScaledMachine {};

TEST_F(KernelNames, NamedEventIsOneObjectWhileAHandleIsOpen) {
  // Starts from an error other than success, so the check below shows that creation itself resets
  // it.
  SetLastError(ERROR_GEN_FAILURE);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, L"kernel-names-event");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // These arguments ask for an auto-reset event that starts set. Had they been applied, the wait
  // on first below would succeed instead of timing out.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, L"kernel-names-event");  // arguments ignored
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(second, first);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"kernel-names-event");
  ASSERT_NE(opened, nullptr);
  SetEvent(opened);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset: still set

  // The name lasts as long as the last of the three handles; after this loop opening it fails.
  for (HANDLE h : {first, second, opened}) CloseHandle(h);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"kernel-names-event"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A new object, so this time the arguments count: the first wait finds it set and clears it, the
  // second times out.
  HANDLE fresh = CreateEventW(nullptr, FALSE, TRUE, L"kernel-names-event");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);  // auto reset this time
  CloseHandle(fresh);
}

TEST_F(KernelNames, NamedMutexIsOneObjectForEveryThread) {
  HANDLE mine = CreateMutexW(nullptr, TRUE, L"kernel-names-mutex");
  ASSERT_NE(mine, nullptr);
  DWORD createError = 0, openWait = 0, missing = 0;
  runToEnd([&] {
    HANDLE created = CreateMutexW(nullptr, FALSE, L"kernel-names-mutex");
    createError = GetLastError();
    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"kernel-names-mutex");
    openWait = WaitForSingleObject(opened, 0);
    // If this open succeeded, missing would stay 0 and the check after the thread would fail.
    if (!OpenMutexW(SYNCHRONIZE, FALSE, L"kernel-names-other")) missing = GetLastError();
    CloseHandle(created);
    CloseHandle(opened);
  });
  EXPECT_EQ(createError, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(openWait, WAIT_TIMEOUT);
  EXPECT_EQ(missing, ERROR_FILE_NOT_FOUND);
  ReleaseMutex(mine);
  CloseHandle(mine);
}

TEST_F(KernelNames, NamingRules) {
  // The limit is inclusive: MAX_PATH is 260, so 260 characters are accepted and 261 are not.
  const std::wstring longest(MAX_PATH, L'n');
  struct Case {
    const char* what;
    std::wstring name;
    DWORD error;  // 0: created
  };
  // A backslash is accepted only as part of a session prefix, and something must follow the
  // prefix. Slashes, dots, spaces and non-ASCII characters are ordinary.
  const Case cases[] = {
      {"MAX_PATH characters", longest, 0},
      {"one more", longest + L"n", ERROR_FILENAME_EXCED_RANGE},
      {"inner backslash", L"a\\b", ERROR_PATH_NOT_FOUND},
      {"only a prefix", L"Global\\", ERROR_INVALID_NAME},
      {"non-ASCII and a serial", L"Q5_SDK_COMPOSITE_SWITCH_MUTEX_\u00e9\u4e2d 01/..", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, c.name.c_str());
    EXPECT_EQ(mutex != nullptr, c.error == 0);
    EXPECT_EQ(GetLastError(), c.error);
    if (mutex) CloseHandle(mutex);
  }

  // Session prefixes name the same object; names are case-sensitive.
  HANDLE plain = CreateEventW(nullptr, TRUE, FALSE, L"Shared");
  for (const wchar_t* alias : {L"Global\\Shared", L"Local\\Shared"}) {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, alias);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
  }
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, L"shared");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(other);
  CloseHandle(plain);
}

TEST_F(KernelNames, ANameTakenByAnotherKindIsRefused) {
  // Events, mutexes and semaphores share one set of names. While this event is open, both creating
  // and opening another kind under its name fail.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"kernel-names-taken");
  ASSERT_NE(event, nullptr);
  SetLastError(0);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"kernel-names-taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"kernel-names-taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, L"kernel-names-taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Opening needs a name, whereas creating with a null name makes an unnamed object.
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(event);
}

TEST_F(KernelNames, MachineResetForgetsNamesButNotOpenHandles) {
  HANDLE before = CreateEventW(nullptr, TRUE, FALSE, L"kernel-names-reset");
  // After the reset the same name creates a second event. The handle from before still works on
  // the first one, which setting the new event leaves unset.
  platform::Machine::instance().reset();
  HANDLE after = CreateEventW(nullptr, TRUE, FALSE, L"kernel-names-reset");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetEvent(after);
  EXPECT_EQ(WaitForSingleObject(before, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(before));
  CloseHandle(before);
  CloseHandle(after);
}

TEST_F(KernelNames, CloseHandleFailsForWhatIsNotOpen) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  // Closes event while making the copy, so only copy is open from here on.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
  struct Case {
    const char* what;
    HANDLE handle;
    BOOL closes;
  };
  // The order of the rows matters: the copy closes once and then fails. Closing a pseudo-handle
  // reports success although there is nothing to close.
  const Case cases[] = {
      {"closed by DUPLICATE_CLOSE_SOURCE", event, FALSE},
      {"the copy", copy, TRUE},
      {"the copy again", copy, FALSE},
      {"null", nullptr, FALSE},
      {"never handed out", reinterpret_cast<HANDLE>(0x5554), FALSE},
      {"thread pseudo-handle", GetCurrentThread(), TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(CloseHandle(c.handle), c.closes);
    EXPECT_EQ(GetLastError(), c.closes ? 0u : ERROR_INVALID_HANDLE);
  }
  // A handle that has been closed can't serve as the source of a duplicate either.
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
