// The pop-ups Windows opens while drives come and go: found by the captions
// that the system's resources give (hotplug.dll's dialog, Shell32's string),
// in two languages, closed by SC_CLOSE or, for the shell's prompt, by its No
// button only.
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "platform/SystemPopups.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;

// The unsafe-removal caption as a program reads it: the dialog resource,
// copied into global memory, created hidden.
std::wstring hotplugCaption() {
  // The helper reports a failure as a value that cannot match: an absent library, or a resource
  // that is absent or too short, leaves the caption empty.
  HMODULE hotplug = LoadLibraryW(L"hotplug.dll");
  if (!hotplug) return L"";
  HRSRC resource = FindResourceW(hotplug, MAKEINTRESOURCEW(330), RT_DIALOG);
  const DWORD size = SizeofResource(hotplug, resource);
  const void* data = LockResource(LoadResource(hotplug, resource));
  std::wstring caption;
  // The style patch below touches bytes 12 to 15, so a template shorter than 16 bytes must not be
  // copied and edited. Offset 12 is where an extended dialog template keeps its style; a plain one
  // has it at offset 0.
  if (data && size >= 16) {
    // Resource memory is mapped read-only, so the style can be changed in a copy only. With
    // GMEM_FIXED the returned handle is the pointer itself and needs no GlobalLock.
    HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
    std::memcpy(copy, data, size);
    DWORD style = 0;
    std::memcpy(&style, static_cast<BYTE*>(copy) + 12, sizeof style);
    style &= ~WS_VISIBLE;
    std::memcpy(static_cast<BYTE*>(copy) + 12, &style, sizeof style);
    HWND dialog = CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(copy), nullptr, nullptr, 0);
    if (dialog) {
      WCHAR text[512];
      GetWindowTextW(dialog, text, 512);
      caption = text;
      // A dialog that shows in spite of the cleared style yields a text that equals neither
      // expected caption, so the comparison in the test fails.
      if (IsWindowVisible(dialog)) caption = L"visible";
      DestroyWindow(dialog);
    }
    EXPECT_EQ(GlobalFree(copy), nullptr);
  }
  FreeLibrary(hotplug);
  return caption;
}

// Reads the prompt's caption from Shell32's string table. The buffer starts zeroed, so a failed
// load gives an empty string.
std::wstring shellCaption() {
  HMODULE shell = LoadLibraryW(L"Shell32.dll");
  WCHAR text[255] = {};
  LoadStringW(shell, 4272, text, 255);
  FreeLibrary(shell);
  return text;
}

class SystemPopupsTest : public MachineTest {
 protected:
  static platform::SystemPopups& popups() { return platform::SystemPopups::instance(); }
  // The order matters: the machine's own events run first, since an arrival or removal among them
  // can raise a pop-up, and then the pop-ups are waited for.
  static void settleShell() {
    settle();
    popups().waitIdle();
  }
  static DWORD ownerOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
  }
  // Detaches at the drive and not through the plug, so the plug stays usable and a test can bring
  // the drive back with attach().
  static void leaveTheBus(sim::Drive& drive) {
    drive.detach({sim::DetachCause::Host, 0, 0, 0, 0});
    settleShell();
  }
};

TEST_F(SystemPopupsTest, WindowsTwoThousandWarnsOfAnUnsafeRemovalInItsLanguage) {
  const struct {
    const char* name;
    WORD language;
    const wchar_t* caption;
  } cases[] = {{"English", 0x0409, L"Unsafe Removal of Device"},
               {"German", 0x0407, L"Unsicheres Entfernen des Ger\u00e4ts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::OsProfile profile = platform::OsProfile::windows2000(4);
    profile.systemLanguage = c.language;
    // The reset precedes the drive and the plug, so both join a machine that already has this
    // profile and language.
    resetTo(profile);
    EXPECT_EQ(hotplugCaption(), c.caption);
    sim::Drive drive(sim::DriveDescription::q5());
    sim::MachinePlug plug(drive);
    // FindWindowW finds hidden windows too, so this also shows that hotplugCaption destroyed its
    // dialog. The popup found after the detach must therefore come from the detach.
    EXPECT_EQ(FindWindowW(nullptr, c.caption), nullptr);
    leaveTheBus(drive);
    HWND popup = FindWindowW(nullptr, c.caption);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(ownerOf(popup), popups().shellProcessId());
    PostMessageW(popup, WM_SYSCOMMAND, SC_CLOSE, 0);
    // PostMessageW returns before the message is handled; without this wait the popup could still
    // exist at the next check.
    popups().waitIdle();
    EXPECT_EQ(FindWindowW(nullptr, c.caption), nullptr);
    plug.attach();
  }
}

TEST_F(SystemPopupsTest, OtherWindowsWarnOnlyByTheKnobAndADeafPopupStays) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  leaveTheBus(drive);
  EXPECT_EQ(FindWindowW(nullptr, L"Unsafe Removal of Device"), nullptr) << "XP shows none";
  plug.attach();
  settle();
  // The same detach is repeated with the knobs changed, so a popup now is due to them and not to
  // the Windows profile.
  popups().setKnobs({.unsafeRemoval = true, .shellPrompt = false, .newHardware = false, .deaf = true});
  leaveTheBus(drive);
  HWND popup = FindWindowW(nullptr, L"Unsafe Removal of Device");
  ASSERT_NE(popup, nullptr);
  PostMessageW(popup, WM_SYSCOMMAND, SC_CLOSE, 0);
  popups().waitIdle();
  EXPECT_TRUE(IsWindow(popup)) << "deaf to SC_CLOSE";
  plug.attach();
}

TEST_F(SystemPopupsTest, TheShellsPromptIgnoresCloseAndGoesWithNo) {
  const struct {
    const char* name;
    WORD language;
    const wchar_t* caption;
  } cases[] = {{"English", 0x0409, L"Removable Disk"}, {"German", 0x0407, L"Wechseldatentr\u00e4ger"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.systemLanguage = c.language;
    resetTo(profile);
    EXPECT_EQ(shellCaption(), c.caption);
    // Set before the plug is built, because the prompt is raised by the drive's arrival.
    popups().setKnobs({.unsafeRemoval = false, .shellPrompt = true, .newHardware = false, .deaf = false});
    sim::DriveDescription description = sim::DriveDescription::other();  // blank: no file system
    sim::Drive drive(description);
    sim::MachinePlug plug(drive);
    settleShell();
    HWND prompt = FindWindowW(nullptr, c.caption);
    ASSERT_NE(prompt, nullptr);
    // 6 and 7 are the standard dialog ids IDYES and IDNO.
    EXPECT_NE(GetDlgItem(prompt, 6), nullptr) << "Yes";
    HWND no = GetDlgItem(prompt, 7);
    ASSERT_NE(no, nullptr);
    PostMessageW(prompt, WM_SYSCOMMAND, SC_CLOSE, 0);
    popups().waitIdle();
    EXPECT_TRUE(IsWindow(prompt)) << "no Cancel: SC_CLOSE does nothing";
    // A button takes the double-click message as a press, and the release completes the click. The
    // last argument holds the position: 5 means x 5, y 0, inside the button.
    PostMessageW(no, WM_LBUTTONDBLCLK, 5, 5);
    PostMessageW(no, WM_LBUTTONUP, 5, 5);
    popups().waitIdle();
    EXPECT_FALSE(IsWindow(prompt));
  }
}

TEST_F(SystemPopupsTest, TheNewHardwareWizardOpensOnlyAtAFirstInstall) {
  popups().setKnobs({.unsafeRemoval = false, .shellPrompt = false, .newHardware = true, .deaf = false});
  sim::Drive drive(sim::DriveDescription::kav());
  sim::MachinePlug plug(drive);
  settleShell();
  HWND wizard = FindWindowW(nullptr, L"Found New Hardware Wizard");
  ASSERT_NE(wizard, nullptr);
  PostMessageW(wizard, WM_SYSCOMMAND, SC_CLOSE, 0);
  popups().waitIdle();
  EXPECT_FALSE(IsWindow(wizard));
  // The same drive is plugged in again on the same machine, without a reset, so its installation
  // is remembered and the knob, still on, opens nothing.
  plug.unplug();
  plug.plug();
  settleShell();
  EXPECT_EQ(FindWindowW(nullptr, L"Found New Hardware Wizard"), nullptr) << "installed before";
}

}  // namespace
