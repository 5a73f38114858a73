// A wizard of fixture pages run by PropertySheetW and played through the
// desktop: the order of notifications, jumps, button states, pressing,
// cancelling, the title bar's close, and a dialog box nested in a page.
#include <deque>
#include <map>

#include "ui_resources/ui_test_ids.h"
#include "ui_test_support.h"

namespace {

using platform::Desktop;
using platform::DesktopWindow;
using uitest::Driver;
using uitest::EventLog;

// Gives the words used in the expected logs. A code not listed still makes an entry, "other", so
// an unexpected notification breaks a test that compares the whole log.
const char* codeName(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "SETACTIVE";
    case PSN_KILLACTIVE: return "KILLACTIVE";
    case PSN_WIZBACK: return "WIZBACK";
    case PSN_WIZNEXT: return "WIZNEXT";
    case PSN_WIZFINISH: return "WIZFINISH";
    case PSN_QUERYCANCEL: return "QUERYCANCEL";
    case PSN_RESET: return "RESET";
    default: return "other";
  }
}

// The pages' behaviour: answers by page and notification (0 once used up),
// and hooks for extra work.
struct Wizard {
  // Written by the page procedures on the test thread and waited on by the driver's thread; the
  // log does its own locking.
  EventLog log;
  // Has no lock: tests fill it before the driver starts or from onNotify, which runs on the
  // sheet's thread.
  std::map<std::pair<int, UINT>, std::deque<LRESULT>> answers;
  // Runs after the notification is logged and before its answer is taken, so a hook can still set
  // the answer to the notification it is handling.
  std::function<void(HWND page, int id, UINT code)> onNotify;
  std::function<bool(HWND page, UINT message, WPARAM wParam)> onMessage;

  // Takes the next answer off the queue. After {-1}, the first PSN_WIZNEXT gets -1 and the second
  // 0, the default reply, which lets the sheet go on.
  LRESULT answer(int id, UINT code) {
    auto& queue = answers[{id, code}];
    if (queue.empty()) return 0;
    const LRESULT value = queue.front();
    queue.pop_front();
    return value;
  }
};

// Travels to the page procedure as the page's lParam and tells it which wizard and which dialog id
// it works for.
struct PageFixture {
  Wizard* wizard;
  int dialogId;
};

// Serves all four pages. WM_INITDIALOG ties the window to its PageFixture; from then on
// notifications are logged, offered to onNotify and answered from the queue, and other messages go
// to onMessage.
INT_PTR CALLBACK pageProcedure(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    // For a property sheet page, lParam points to the page's PROPSHEETPAGEW, and the fixture is in
    // that structure's own lParam.
    const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    SetWindowLongPtrW(page, DWLP_USER, description->lParam);
    const auto* fixture = reinterpret_cast<const PageFixture*>(description->lParam);
    fixture->wizard->log.add(std::to_string(fixture->dialogId) + " INIT");
    return TRUE;
  }
  auto* fixture = reinterpret_cast<PageFixture*>(GetWindowLongPtrW(page, DWLP_USER));
  // A dialog gets messages such as WM_SETFONT before WM_INITDIALOG, when no fixture is stored yet.
  if (!fixture) return FALSE;
  Wizard& wizard = *fixture->wizard;
  if (message == WM_NOTIFY) {
    const UINT code = reinterpret_cast<const NMHDR*>(lParam)->code;
    wizard.log.add(std::to_string(fixture->dialogId) + " " + codeName(code));
    if (wizard.onNotify) wizard.onNotify(page, fixture->dialogId, code);
    // A dialog procedure's return value only says whether the message was handled. The answer the
    // sheet reads has to be left in DWLP_MSGRESULT, followed by TRUE.
    SetWindowLongPtrW(page, DWLP_MSGRESULT, wizard.answer(fixture->dialogId, code));
    return TRUE;
  }
  return wizard.onMessage && wizard.onMessage(page, message, wParam) ? TRUE : FALSE;
}

class UiWizard : public uitest::UiTest {
 protected:
  // Runs the four pages (welcome, choice, progress, finish).
  INT_PTR run(PFNPROPSHEETCALLBACK callback = nullptr) {
    // Describes the pages, then blocks in PropertySheetW until the sheet closes. Tests therefore
    // start a Driver first, which plays the user on another thread.
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    std::vector<HPROPSHEETPAGE> pages;
    // By reference, since the address of each fixture is stored in its page and used as long as
    // the sheet lives; a loop copy would be gone by then.
    for (auto& fixture : m_fixtures) {
      fixture.wizard = &m_wizard;
      PROPSHEETPAGEW page{};
      page.dwSize = sizeof page;
      // The first and last pages are a wizard's outer pages, which show the watermark and no
      // header.
      const bool hide = fixture.dialogId == IDD_WELCOME || fixture.dialogId == IDD_FINISH;
      page.dwFlags = hide ? PSP_HIDEHEADER : PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
      page.hInstance = instance;
      page.pszTemplate = MAKEINTRESOURCEW(static_cast<WORD>(fixture.dialogId));
      page.pfnDlgProc = pageProcedure;
      page.lParam = reinterpret_cast<LPARAM>(&fixture);
      page.pszHeaderTitle = MAKEINTRESOURCEW(IDS_HEADER_TITLE);
      page.pszHeaderSubTitle = MAKEINTRESOURCEW(IDS_HEADER_SUBTITLE);
      // The handles pass to PropertySheetW, which destroys the pages, so nothing is freed here.
      pages.push_back(CreatePropertySheetPageW(&page));
      EXPECT_TRUE(pages.back());
    }
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_WIZARD97 | PSH_WATERMARK | PSH_HEADER | (callback ? PSH_USECALLBACK : 0);
    header.hInstance = instance;
    header.nPages = static_cast<UINT>(pages.size());
    header.phpage = pages.data();
    header.pszbmWatermark = MAKEINTRESOURCEW(IDB_WATERMARK);
    header.pszbmHeader = MAKEINTRESOURCEW(IDB_HEADER);
    header.pfnCallback = callback;
    return PropertySheetW(&header);
  }

  // Waits until the front sheet shows the page with this index, counted from 0, and gives an empty
  // result when that takes longer than kPatience. The window returned is a copy, so tests ask
  // again after each step.
  static std::optional<DesktopWindow> sheetOn(int pageIndex) {
    return uitest::waitForWindow(DesktopWindow::Kind::Sheet,
                                 [&](const DesktopWindow& w) { return w.pageIndex == pageIndex; });
  }
  static HWND button(const DesktopWindow& sheet, int id) {
    const auto* control = sheet.control(id);
    return control ? control->handle : nullptr;
  }

  Wizard m_wizard;
  // The order sets the page indexes: 0 to 3 are dialogs 101 to 104. The wizard pointers are filled
  // in by run().
  PageFixture m_fixtures[4] = {{nullptr, IDD_WELCOME}, {nullptr, IDD_CHOICE}, {nullptr, IDD_PROGRESS}, {nullptr, IDD_FINISH}};
};

TEST_F(UiWizard, NavigationNotifiesInWindowsOrderAndFollowsJumps) {
  // The answer to Next can be the dialog id of the page to jump to; here the choice page is
  // skipped.
  m_wizard.answers[{IDD_WELCOME, PSN_WIZNEXT}] = {IDD_PROGRESS};
  // Refuses the first Next only. The queue is then empty, so the second attempt passes.
  m_wizard.answers[{IDD_PROGRESS, PSN_WIZNEXT}] = {-1};
  m_wizard.onNotify = [](HWND page, int id, UINT code) {
    if (code != PSN_SETACTIVE) return;
    if (id == IDD_WELCOME)
      SendMessageW(GetParent(page), WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APP))));
    // Posted, so the buttons change only after this notification has returned. That is why the
    // driver waits for Finish itself and not just for page index 3.
    if (id == IDD_FINISH) PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
  };
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->caption, L"Test Wizard");
    EXPECT_EQ(FindWindowW(nullptr, L"Test Wizard"), sheet->handle);
    EXPECT_EQ(sheet->icon.file, L"app.ico");
    EXPECT_TRUE(sheet->hideHeader);
    ASSERT_TRUE(sheet->watermark.bytes);
    EXPECT_EQ(sheet->watermark.width, 4);
    EXPECT_EQ(sheet->headerBitmap.width, 6);
    ASSERT_TRUE(sheet->pageControl(IDC_TITLE));
    EXPECT_EQ(sheet->pageControl(IDC_TITLE)->text, L"Welcome");
    EXPECT_EQ(sheet->pageControl(IDC_LOGO)->image.width, 16);
    EXPECT_FALSE(sheet->control(ID_WIZBACK)->enabled);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));

    sheet = sheetOn(2);  // the jump
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->hideHeader);
    EXPECT_EQ(sheet->headerTitle, L"Choose a drive");
    EXPECT_EQ(sheet->headerSubtitle, L"The drive to set up");
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));  // answered -1: stays
    // A refused Next leaves the same page up, so there is no window change to wait for; the log
    // shows that the click was dealt with before Back is pressed.
    ASSERT_TRUE(m_wizard.log.waitFor("103 WIZNEXT"));
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZBACK)));
    sheet = sheetOn(1);  // back in order
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().pressEnter(sheet->handle));  // Next is the default
    sheet = sheetOn(2);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& w) {
      // Shown is not yet clickable: the page's button states may still be on their way.
      const platform::DesktopControl* finish = w.control(ID_WIZFINISH);
      return w.pageIndex == 3 && finish->visible && finish->enabled && !w.control(ID_WIZNEXT)->visible;
    });
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZFINISH)));
  });
  // A finished wizard returns a positive value, a cancelled one 0.
  EXPECT_EQ(run(), 1);
  driver.finished();
  // Page 103 is entered twice but has one INIT: a page is made on its first visit and kept. Its
  // first WIZNEXT has no KILLACTIVE after it, because the answer -1 kept the page active.
  const std::vector<std::string> expected = {
      "101 INIT",       "101 SETACTIVE", "101 WIZNEXT",    "101 KILLACTIVE", "103 INIT",       "103 SETACTIVE",
      "103 WIZNEXT",    "103 WIZBACK",   "103 KILLACTIVE", "102 INIT",       "102 SETACTIVE",  "102 WIZNEXT",
      "102 KILLACTIVE", "103 SETACTIVE", "103 WIZNEXT",    "103 KILLACTIVE", "104 INIT",       "104 SETACTIVE",
      "104 WIZFINISH"};
  EXPECT_EQ(m_wizard.log.entries(), expected);
}

TEST_F(UiWizard, PostedButtonStatesWinAndAPressReachesADisabledNext) {
  m_wizard.onNotify = [](HWND page, int id, UINT code) {
    if (id == IDD_CHOICE && code == PSN_SETACTIVE) PostMessageW(GetParent(page), PSM_SETWIZBUTTONS, 0, PSWIZB_BACK);
  };
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));
    // The posted message arrives some time after the page shows, so the wait is for Next to be
    // disabled and not for the page alone.
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& w) {
      return w.pageIndex == 1 && !w.control(ID_WIZNEXT)->enabled;
    });
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->control(ID_WIZBACK)->enabled);
    EXPECT_FALSE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));
    // Enter is a user's action like the click, so the disabled button refuses both;
    // PSM_PRESSBUTTON below gets through.
    EXPECT_FALSE(Desktop::instance().pressEnter(button(*sheet, ID_WIZNEXT)));
    // What the progress page does to leave: a press of the disabled button.
    ASSERT_TRUE(PostMessageW(sheet->handle, PSM_PRESSBUTTON, PSBTN_NEXT, 0));
    sheet = sheetOn(2);
    ASSERT_TRUE(sheet);
    // Disables Cancel, yet the PSBTN_CANCEL press that follows still reaches the page as
    // PSN_QUERYCANCEL, and the default answer 0 lets the sheet close.
    ASSERT_TRUE(PostMessageW(sheet->handle, PSM_CANCELTOCLOSE, 0, 0));
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet,
                                  [](const DesktopWindow& w) { return !w.control(IDCANCEL)->enabled; });
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(PostMessageW(sheet->handle, PSM_PRESSBUTTON, PSBTN_CANCEL, 0));
  });
  EXPECT_EQ(run(), 0);
  driver.finished();
  // The sheet has closed and the entry is already there, so this returns at once and merely checks
  // that the log contains it.
  EXPECT_TRUE(m_wizard.log.waitFor("103 QUERYCANCEL"));
}

TEST_F(UiWizard, CancelAsksTheCurrentPageAndResetsThePagesMade) {
  // TRUE refuses to cancel. It is used up by the Cancel button, so the later Escape gets 0 and
  // closes the sheet.
  m_wizard.answers[{IDD_CHOICE, PSN_QUERYCANCEL}] = {TRUE};
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, ID_WIZNEXT)));
    sheet = sheetOn(1);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, IDCANCEL)));  // refused
    ASSERT_TRUE(m_wizard.log.waitFor("102 QUERYCANCEL"));
    // Sent from the driver's thread, so it returns once the sheet's thread has switched pages. No
    // WIZBACK or WIZNEXT is logged for such a change.
    EXPECT_EQ(SendMessageW(sheet->handle, PSM_SETCURSEL, 0, 0), TRUE);  // straight to the first page
    sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(SendMessageW(sheet->handle, PSM_SETCURSEL, 1, 0), TRUE);
    sheet = sheetOn(1);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().pressEscape(sheet->handle));  // allowed
  });
  EXPECT_EQ(run(), 0);
  driver.finished();
  const auto log = m_wizard.log.entries();
  // Skips the six entries up to the first activation of page 102 and starts at the refused cancel.
  // Only 101 and 102 get RESET at the end, since the other two pages were never made.
  const std::vector<std::string> tail(log.end() - 8, log.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"102 QUERYCANCEL", "102 KILLACTIVE", "101 SETACTIVE", "101 KILLACTIVE",
                                            "102 SETACTIVE", "102 QUERYCANCEL", "101 RESET", "102 RESET"}));
}

// The sheet's own procedure, saved when subclassing replaces it. A global, as a window procedure
// is given no context pointer.
WNDPROC g_sheetProcedure = nullptr;
// Once set it stays set, so the test clears it before it starts.
std::atomic<bool> g_fromTitleBar{false};

LRESULT CALLBACK subclassedSheet(HWND sheet, UINT message, WPARAM wParam, LPARAM lParam) {
  // The system uses the low four bits of wParam itself, so they are masked off: 0xF063 counts as
  // SC_CLOSE, 0xF060. The flag has to be set before the message is passed on, because handling it
  // leads to the PSN_QUERYCANCEL whose hook reads the flag.
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) g_fromTitleBar = true;
  return CallWindowProcW(g_sheetProcedure, sheet, message, wParam, lParam);
}

int CALLBACK subclassOnInitialized(HWND sheet, UINT message, LPARAM) {
  // The callback is also called before the sheet exists; only at PSCB_INITIALIZED is there a
  // window to subclass.
  if (message == PSCB_INITIALIZED)
    g_sheetProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(sheet, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassedSheet)));
  return 0;
}

TEST_F(UiWizard, TheTitleBarsCloseIsToldApartFromCancelBySubclassing) {
  g_fromTitleBar = false;
  // Cancel is refused; the title bar's close is not.
  m_wizard.onNotify = [&](HWND, int, UINT code) {
    if (code != PSN_QUERYCANCEL) return;
    m_wizard.log.add(g_fromTitleBar ? "title bar" : "button");
    // Replaces the queue just before pageProcedure takes the answer: TRUE refuses the button, 0
    // lets the title bar's close through.
    m_wizard.answers[{IDD_WELCOME, PSN_QUERYCANCEL}] = {g_fromTitleBar ? 0 : TRUE};
  };
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, IDCANCEL)));
    ASSERT_TRUE(m_wizard.log.waitFor("button"));
    // EnableMenuItem returns the state before the call: enabled here, greyed when the item is
    // turned back on below.
    ASSERT_EQ(EnableMenuItem(GetSystemMenu(sheet->handle, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& w) { return w.closeGreyed; });
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(Desktop::instance().closeFromTitleBar(sheet->handle));
    ASSERT_EQ(EnableMenuItem(GetSystemMenu(sheet->handle, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), MF_GRAYED);
    ASSERT_TRUE(Desktop::instance().closeFromTitleBar(sheet->handle));
  });
  EXPECT_EQ(run(subclassOnInitialized), 0);
  driver.finished();
  const auto log = m_wizard.log.entries();
  // One from the Cancel button and one from the title bar. The attempt while the close item was
  // greyed never reached the page.
  EXPECT_EQ(std::count(log.begin(), log.end(), "101 QUERYCANCEL"), 2);
  EXPECT_EQ(log.back(), "101 RESET");
  EXPECT_TRUE(m_wizard.log.waitFor("title bar"));
}

HWND g_box = nullptr;

// Receives the page as lParam and posts WM_APP + 2 to it, which can only be served by the box's
// own message loop, as the page is still inside DialogBoxParamW.
INT_PTR CALLBACK boxProcedure(HWND box, UINT message, WPARAM, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    g_box = box;
    PostMessageW(reinterpret_cast<HWND>(lParam), WM_APP + 2, 0, 0);
    return TRUE;
  }
  return FALSE;
}

TEST_F(UiWizard, APageTimerAndAPostedMessageAreServedInsideANestedDialogBox) {
  int ticks = 0;
  bool posted = false;
  const auto maybeEnd = [&](HWND page) {
    // Called after each tick and after the posted message, because either may come last. The box
    // ends only once two ticks and the message have arrived, which proves that both were served
    // while it was up.
    if (ticks >= 2 && posted && g_box) {
      KillTimer(page, 7);
      EndDialog(g_box, 42);
    }
  };
  m_wizard.onMessage = [&](HWND page, UINT message, WPARAM wParam) {
    if (message == WM_APP + 1) {
      SetTimer(page, 7, 50, nullptr);
      // Does not return until EndDialog. Meanwhile the box's loop delivers the timer and the
      // posted message to the page, so this same hook is entered again from within this call.
      const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_BOX), page, boxProcedure,
                                             reinterpret_cast<LPARAM>(page));
      m_wizard.log.add("box " + std::to_string(result));
      return true;
    }
    if (message == WM_TIMER && wParam == 7) {
      ++ticks;
      maybeEnd(page);
      return true;
    }
    if (message == WM_APP + 2) {
      posted = true;
      maybeEnd(page);
      return true;
    }
    return false;
  };
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    // Posted to the page, so that the box opens on the sheet's thread and not on the driver's.
    ASSERT_TRUE(PostMessageW(sheet->page, WM_APP + 1, 0, 0));
    ASSERT_TRUE(m_wizard.log.waitFor("box 42"));
    // The box disabled the sheet as its owner, and a disabled sheet takes no click, so wait until
    // it is enabled again.
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& w) { return w.enabled; });
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, IDCANCEL)));
  });
  EXPECT_EQ(run(), 0);
  driver.finished();
  // A plain int is enough for the count: the hook runs on the test thread, which also reads it
  // here.
  EXPECT_GE(ticks, 2);
}

INT_PTR CALLBACK endingBoxProcedure(HWND box, UINT message, WPARAM wParam, LPARAM) {
  // WM_COMMAND carries the notification in the high word and the control's id in the low one. The
  // id becomes the box's result, so pressing IDCANCEL, which is 2, logs "box 2".
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) EndDialog(box, LOWORD(wParam));
  return message == WM_INITDIALOG || message == WM_COMMAND;
}

TEST_F(UiWizard, TheSheetIsDisabledWhileItsDialogBoxIsUp) {
  m_wizard.onMessage = [&](HWND page, UINT message, WPARAM) {
    if (message != WM_APP + 1) return false;
    const INT_PTR result =
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_BOX), page, endingBoxProcedure, 0);
    m_wizard.log.add("box " + std::to_string(result));
    return true;
  };
  Driver driver([&] {
    auto sheet = sheetOn(0);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(PostMessageW(sheet->page, WM_APP + 1, 0, 0));
    const auto box = uitest::waitForWindow(DesktopWindow::Kind::Dialog,
                                           [](const DesktopWindow& w) { return w.caption == L"Question"; });
    ASSERT_TRUE(box);
    // Lists the windows from front to back: the box first, then the sheet that owns it.
    const auto all = Desktop::instance().windows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].handle, box->handle);  // in front
    EXPECT_FALSE(all[1].enabled);
    // While disabled, the sheet must refuse both its Cancel button and its title bar, or it could
    // close under the open box.
    EXPECT_FALSE(Desktop::instance().click(button(all[1], IDCANCEL)));
    EXPECT_FALSE(Desktop::instance().closeFromTitleBar(all[1].handle));
    ASSERT_TRUE(Desktop::instance().click(box->control(IDCANCEL)->handle));
    ASSERT_TRUE(m_wizard.log.waitFor("box 2"));
    sheet = uitest::waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& w) { return w.enabled; });
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(Desktop::instance().click(button(*sheet, IDCANCEL)));
  });
  EXPECT_EQ(run(), 0);
  driver.finished();
}

}  // namespace
