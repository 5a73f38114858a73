// Dialog boxes and message boxes on the test thread, played through the
// desktop from another: the modal loop's ends, the dialog procedure's
// answers, controls and their notifications.
#include "ui_resources/ui_test_ids.h"
#include "ui_test_support.h"

namespace {

using platform::Desktop;
using platform::DesktopWindow;
using uitest::Driver;
using uitest::EventLog;

using UiDialogs = uitest::UiTest;

// Ties one run of a dialog to its test. The dialog keeps only a raw pointer to it, so a Box must
// outlive the runBox call that uses it; an empty handler means that no message is handled.
struct Box {
  EventLog log;
  std::function<INT_PTR(HWND, UINT, WPARAM, LPARAM)> handler;
};

INT_PTR CALLBACK boxProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // The Box arrives only with WM_INITDIALOG and is stored before the handler runs. Messages sent
  // earlier, such as WM_SETFONT, find no pointer and get FALSE.
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!box) return FALSE;
  // The low word is the control's id and the high word its notification code, so "command 1006
  // 768" is code 0x300 from control 1006. Logging comes before the handler, so a command that ends
  // the dialog is recorded too.
  if (message == WM_COMMAND)
    box->log.add("command " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam)));
  return box->handler ? box->handler(dialog, message, wParam, lParam) : FALSE;
}

// Blocks the calling thread in the modal loop, so a Driver that is to play the dialog must be
// started first. The result is the value given to EndDialog, or 0 when the dialog ends without
// one.
INT_PTR runBox(Box& box, int dialogId, HWND owner = nullptr) {
  return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(static_cast<WORD>(dialogId)), owner,
                         boxProcedure, reinterpret_cast<LPARAM>(&box));
}

// Waits because the dialog is opened by another thread than the one that asks. Callers must check
// the result before using it.
std::optional<DesktopWindow> dialogTitled(const wchar_t* caption) {
  return uitest::waitForWindow(DesktopWindow::Kind::Dialog, [&](const DesktopWindow& w) { return w.caption == caption; });
}

TEST_F(UiDialogs, ControlsTellTheirDialogOfClicksAndChoices) {
  Box box;
  box.handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      EnableWindow(dialog, TRUE);  // a page's template: disabled
      for (const wchar_t* drive : {L"E:", L"F:", L"G:"})
        SendDlgItemMessageW(dialog, IDC_DRIVES, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(drive));
      SendDlgItemMessageW(dialog, IDC_DRIVES, LB_SETITEMDATA, 2, 0x47);
      // Checks No and clears the other buttons from IDC_YES to IDC_NO, so that the driver's later
      // click on Yes has a mark to take away.
      CheckRadioButton(dialog, IDC_YES, IDC_NO, IDC_NO);
      return TRUE;
    }
    // Choosing a drive ends the dialog, so the driver has to make its other clicks first.
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_DRIVES && HIWORD(wParam) == LBN_SELCHANGE) {
      const LRESULT index = SendDlgItemMessageW(dialog, IDC_DRIVES, LB_GETCURSEL, 0, 0);
      wchar_t text[8];
      SendDlgItemMessageW(dialog, IDC_DRIVES, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
      const LRESULT data = SendDlgItemMessageW(dialog, IDC_DRIVES, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
      // One number carries three answers: Yes checked gives 1000, Agree checked gives 100, and the
      // data of G: adds 0x47, or 71, for 1171 in all. The data counts only if the text read at the
      // same index is G:, which shows that text and data stay together.
      EndDialog(dialog, IsDlgButtonChecked(dialog, IDC_YES) * 1000 + IsDlgButtonChecked(dialog, IDC_AGREE) * 100 +
                            (text[0] == L'G' ? data : 0));
    }
    return FALSE;
  };
  // The lambda plays the user on another thread while runBox holds this one. An ASSERT inside it
  // leaves only the lambda, not the test.
  Driver driver([&] {
    auto dialog = uitest::waitForWindow(DesktopWindow::Kind::Dialog, [](const DesktopWindow&) { return true; });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->control(IDC_NO)->check, static_cast<UINT>(BST_CHECKED));
    ASSERT_EQ(dialog->control(IDC_DRIVES)->items, (std::vector<std::wstring>{L"E:", L"F:", L"G:"}));
    ASSERT_TRUE(Desktop::instance().click(dialog->control(IDC_YES)->handle));
    ASSERT_TRUE(Desktop::instance().click(dialog->control(IDC_AGREE)->handle));
    // The clicks are carried out by the dialog's own thread, so the driver waits for a state that
    // shows both marks before it looks at the rest of the group.
    dialog = uitest::waitForWindow(DesktopWindow::Kind::Dialog, [](const DesktopWindow& w) {
      return w.control(IDC_YES)->check == BST_CHECKED && w.control(IDC_AGREE)->check == BST_CHECKED;
    });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->control(IDC_NO)->check, static_cast<UINT>(BST_UNCHECKED));  // its group
    // Three items have indexes 0 to 2, so 3 must be refused. It must not send LBN_SELCHANGE
    // either, as that would end the dialog before the real choice.
    EXPECT_FALSE(Desktop::instance().selectItem(dialog->control(IDC_DRIVES)->handle, 3));
    ASSERT_TRUE(Desktop::instance().selectItem(dialog->control(IDC_DRIVES)->handle, 2));
  });
  EXPECT_EQ(runBox(box, IDD_CHOICE), 1000 + 100 + 0x47);
  driver.finished();
  EXPECT_TRUE(box.log.waitFor("command 1001 0"));  // BN_CLICKED
}

TEST_F(UiDialogs, TypingEditsAndEnterPressesTheDefaultButton) {
  Box box;
  std::wstring typed;
  box.handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
      wchar_t text[16];
      // The text is taken while the edit control still exists; once runBox has returned, the
      // dialog and its controls are gone.
      GetDlgItemTextW(dialog, IDC_NOTES, text, 16);
      typed = text;
      EndDialog(dialog, IDOK);
      return TRUE;
    }
    return FALSE;
  };
  Driver driver([&] {
    const auto dialog = dialogTitled(L"Question");
    ASSERT_TRUE(dialog);
    // "Segoe UI" 9 points: 7 by 15 base units.
    EXPECT_EQ(dialog->control(IDOK)->pixels.left, 75 * 7 / 4);
    EXPECT_EQ(dialog->control(IDOK)->dialogUnits.right, 125);
    ASSERT_TRUE(dialog->control(IDOK)->font);
    EXPECT_STREQ(dialog->control(IDOK)->font->lfFaceName, L"Segoe UI");
    // The backspace removes the x, so "abx\bc" leaves "abc".
    ASSERT_TRUE(Desktop::instance().type(dialog->control(IDC_NOTES)->handle, L"abx\bc"));
    ASSERT_TRUE(Desktop::instance().pressEnter(dialog->handle));
  });
  EXPECT_EQ(runBox(box, IDD_BOX), IDOK);
  driver.finished();
  EXPECT_EQ(typed, L"abc");
  EXPECT_TRUE(box.log.waitFor("command 1006 768"));  // EN_CHANGE
}

TEST_F(UiDialogs, TheDialogProceduresAnswerFollowsTheDefDlgProcRules) {
  Box box;
  LRESULT setFocus = 0, custom = 0, defId = 0;
  box.handler = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 77);  // ignored: WM_INITDIALOG answers directly
      // Posted and not sent, so the checks under WM_APP run from the modal loop, after the dialog
      // has been set up.
      PostMessageW(dialog, WM_APP, 0, 0);
      return TRUE;
    }
    if (message == WM_APP + 1) {
      // For an ordinary message TRUE only means "handled"; what SendMessageW returns is the value
      // stored here. Returning 1234 directly would not pass it on.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1234);
      return TRUE;
    }
    if (message == WM_APP) {
      custom = SendMessageW(dialog, WM_APP + 1, 0, 0);
      // The lParam must be the Box pointer again, because boxProcedure stores whatever comes with
      // WM_INITDIALOG; a 0 would cut the handler off from all later messages. The answer must be
      // the handler's TRUE, not the 77 it stores on the way.
      setFocus = SendMessageW(dialog, WM_INITDIALOG, 0, GetWindowLongPtrW(dialog, DWLP_USER));
      defId = SendMessageW(dialog, DM_GETDEFID, 0, 0);  // not handled: the default
      EndDialog(dialog, 5);
      return TRUE;
    }
    return FALSE;
  };
  EXPECT_EQ(runBox(box, IDD_BOX), 5);
  EXPECT_EQ(custom, 1234);
  EXPECT_EQ(setFocus, TRUE);
  EXPECT_EQ(defId, 0);
}

TEST_F(UiDialogs, TheModalLoopEndsAtQuitAndPostsItAgain) {
  Box box;
  box.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
    // The quit message waits in the queue when the loop starts, and nobody calls EndDialog, so the
    // box ends with 0.
    if (message == WM_INITDIALOG) PostQuitMessage(3);
    return message == WM_INITDIALOG;
  };
  EXPECT_EQ(runBox(box, IDD_BOX), 0);
  MSG message{};
  // PeekMessageW does not wait, so the message must be back in the queue by the time runBox
  // returns. It keeps its exit code of 3, which lets an outer loop end in the same way.
  ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
}

// The default handling of WM_CLOSE destroys the window, and the test below relies on that.
LRESULT CALLBACK ownerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(UiDialogs, TheOwnerIsDisabledMeanwhileAndItsEndEndsTheBox) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ownerProcedure;
  windowClass.lpszClassName = L"Owner";
  ASSERT_TRUE(RegisterClassW(&windowClass));
  const HWND owner = CreateWindowExW(0, L"Owner", L"Main", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner);
  Box box;
  // Starts as true so that the test also fails if the box never receives WM_DESTROY.
  bool ownerWasEnabled = true;
  box.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR {
    // A posted message is handled in the box's modal loop, by which time the owner has been
    // disabled.
    if (message == WM_INITDIALOG) PostMessageW(owner, WM_CLOSE, 0, 0);  // destroys the owner and its box
    // An owned window is destroyed before its owner is gone, so the owner can still be asked here
    // whether it is enabled.
    if (message == WM_DESTROY) ownerWasEnabled = IsWindowEnabled(owner);
    return message == WM_INITDIALOG;
  };
  EXPECT_EQ(runBox(box, IDD_BOX, owner), 0);
  EXPECT_FALSE(ownerWasEnabled);
  EXPECT_FALSE(IsWindow(owner));
}

TEST_F(UiDialogs, EndDialogInsideInitDialogEndsAtOnce) {
  Box box;
  box.handler = [&](HWND dialog, UINT message, WPARAM, LPARAM) -> INT_PTR {
    // No driver plays this test, so a loop that waited for input after this call would never
    // return.
    if (message == WM_INITDIALOG) EndDialog(dialog, 9);
    return message == WM_INITDIALOG;
  };
  EXPECT_EQ(runBox(box, IDD_BOX), 9);
  // A template that cannot be found gives -1, which sets it apart from a box that ended with 0.
  EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), nullptr, boxProcedure, 0), -1);
}

TEST_F(UiDialogs, MessageBoxesAnswerWithTheButtonChosen) {
  enum class Input { Click, Escape, Enter, TitleBar };
  struct Case {
    const char* name;
    UINT type;
    Input input;
    // 0 means that no button is clicked and the input alone must answer.
    int button;  // clicked
    int expected;
    bool closeGreyed;
    const wchar_t* icon;
  };
  // OK alone answers Escape with IDOK, and a box with Cancel answers the title bar with IDCANCEL.
  // Yes/No has no button that means cancel, so its close button is greyed and Escape leaves it
  // open.
  const Case cases[] = {
      {"ok by Enter", MB_OK | MB_ICONINFORMATION, Input::Enter, 0, IDOK, false, L"IDI_INFORMATION"},
      {"ok by Escape", MB_OK, Input::Escape, 0, IDOK, false, L""},
      {"ok/cancel by the title bar", MB_OKCANCEL | MB_ICONWARNING, Input::TitleBar, 0, IDCANCEL, false, L"IDI_WARNING"},
      {"yes/no: No", MB_YESNO | MB_ICONQUESTION, Input::Click, IDNO, IDNO, true, L"IDI_QUESTION"},
      {"yes/no: Escape does nothing", MB_YESNO, Input::Escape, IDYES, IDYES, true, L""},
      {"second default", MB_YESNO | MB_DEFBUTTON2, Input::Enter, 0, IDNO, true, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Driver driver([&] {
      const auto box = uitest::waitForWindow(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; });
      ASSERT_TRUE(box);
      EXPECT_EQ(box->caption, L"Caption");
      // The text's control has the id 0xFFFF and the icon's has 20; a box without an icon has no
      // control 20, which the table writes as an empty name.
      EXPECT_EQ(box->control(0xFFFF)->text, L"The text");
      EXPECT_EQ(box->closeGreyed, c.closeGreyed);
      const auto* icon = box->control(20);
      EXPECT_EQ(icon ? icon->image.system : L"", c.icon);
      switch (c.input) {
        case Input::Enter:
          ASSERT_TRUE(Desktop::instance().pressEnter(box->handle));
          break;
        case Input::Escape:
          ASSERT_TRUE(Desktop::instance().pressEscape(box->handle));
          break;
        case Input::TitleBar:
          ASSERT_TRUE(Desktop::instance().closeFromTitleBar(box->handle));
          break;
        case Input::Click:
          break;
      }
      // Runs after the other inputs as well: in the Escape case for yes/no the box must still be
      // open, and only this click on Yes ends it.
      if (c.button) {
        ASSERT_TRUE(Desktop::instance().click(box->control(c.button)->handle));
      }
    });
    EXPECT_EQ(MessageBoxW(nullptr, L"The text", L"Caption", c.type), c.expected);
    // Each case waits for its own driver, so that a late one cannot act on the next case's box.
    driver.finished();
  }
  // The button sets are numbered 0 to 6, so 0x0F names none. The call fails at once without
  // showing a box, and no driver is needed.
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", 0x0F), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UiDialogs, AnAnsiMessageBoxShowsItsTextInTheAnsiCodePage) {
  Driver driver([&] {
    const auto box = uitest::waitForWindow(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; });
    ASSERT_TRUE(box);
    // The call passes a null caption, for which the box shows "Error".
    EXPECT_EQ(box->caption, L"Error");
    EXPECT_EQ(box->control(0xFFFF)->text, L"caf\u00E9");
    ASSERT_TRUE(Desktop::instance().click(box->control(IDOK)->handle));
  });
  // The byte 0xE9 is U+00E9 in the Western code page, so the driver expects that character in the
  // box.
  EXPECT_EQ(MessageBoxA(nullptr, "caf\xE9", nullptr, MB_OK), IDOK);
  driver.finished();
}

TEST_F(UiDialogs, ThePointerOverAControlAsksItsDialogForTheCursor) {
  Box box;
  // Written by the driver's thread and read by the dialog procedure on the test thread, hence
  // atomic.
  std::atomic<bool> busy{true};
  box.handler = [&](HWND dialog, UINT message, WPARAM wParam, LPARAM) -> INT_PTR {
    if (message == WM_SETCURSOR && busy) {
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      // TRUE as the message's result stops the default handling, which would otherwise set a
      // cursor of its own over the one just chosen.
      SetWindowLongPtrW(dialog, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dialog, 0);
    return FALSE;
  };
  // The cursor changes on the dialog's thread, so the driver waits for it, for kPatience at most.
  const auto cursorIs = [](const wchar_t* name) {
    return platform::Desktop::instance()
        .waitFor([&](const auto&) { return Desktop::instance().cursor() == name; }, uitest::kPatience)
        .has_value();
  };
  Driver driver([&] {
    const auto dialog = dialogTitled(L"Question");
    ASSERT_TRUE(dialog);
    const HWND text = dialog->control(IDC_TITLE)->handle;
    // A known starting cursor, so that IDC_WAIT can only come from the handler's answer.
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    ASSERT_TRUE(Desktop::instance().pointAt(text));
    EXPECT_TRUE(cursorIs(L"IDC_WAIT"));
    busy = false;
    // The pointer stays on the same control, yet the dialog must be asked again. The handler now
    // declines, and the default brings the arrow back.
    ASSERT_TRUE(Desktop::instance().pointAt(text));
    EXPECT_TRUE(cursorIs(L"IDC_ARROW"));
    ASSERT_TRUE(Desktop::instance().click(dialog->control(IDCANCEL)->handle));
  });
  EXPECT_EQ(runBox(box, IDD_BOX), 0);
  driver.finished();
}

}  // namespace
