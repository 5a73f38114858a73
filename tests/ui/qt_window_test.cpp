// The Qt window of the fixture wizard under Xvfb: every page walked with
// the mouse and the keyboard, a message box answered, a cancel asked, the
// widgets showing the model's texts and states, and a screenshot of the X
// screen per page, each with something on it and each different.
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include <memory>

#include "FrontEndTest.h"
#include "QtProbe.h"
#include "platform/Desktop.h"
#include "ui/ProgramThread.h"
#include "ui/QtFrontEnd.h"
#include "windows.h"

namespace {

using namespace std::chrono_literals;
using namespace uitest;
using platform::Desktop;
using platform::DesktopWindow;

// Sends mouse and key input to the Qt widgets and checks that it reaches the desktop model, and
// that the model's state reaches the widgets. Each test hands the wizard to a ProgramThread and
// shows it through a QtFrontEnd. The wizard answers in its own time, so after an input the test
// waits with onPage or shows before it relies on the new state. The tests share one QtSession,
// while the wizard and the screenshots belong to each test.
class QtWindow : public uitest::FrontEndTest {
 protected:
  static void SetUpTestSuite() { s_session = std::make_unique<QtSession>(); }
  static void TearDownTestSuite() { s_session.reset(); }
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches widgets
    // without a display.
    ASSERT_TRUE(s_session->running()) << "Xvfb did not start";
    uitest::FrontEndTest::SetUp();
  }

  QImage shot(const QString& name) { return m_shots.take(name); }

  // Keys as a keyboard sends them, beyond what QTest spells (non-ASCII).
  static void typeInto(QWidget* widget, const QString& typed) {
    // Goes by UTF-16 unit, which suits characters such as Ü and ï; one outside the basic plane
    // would arrive as two halves. The key code stays unknown, and the event's text carries the
    // character.
    for (const QChar c : typed) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }

  Screenshots m_shots{QStringLiteral("qt-window")};

  static inline std::unique_ptr<QtSession> s_session;
};

TEST_F(QtWindow, EveryPageShowsTheModelAndTakesTheUsersInput) {
  // The order of these three matters: the program refers to the wizard and the front end to the
  // program, and they are destroyed in reverse.
  fixture::FixtureWizard wizard(true);
  ui::ProgramThread program([&] { return wizard.run(); });
  ui::QtFrontEnd frontEnd(program);

  ASSERT_TRUE(onPage(0));
  QWidget* sheet = view("sheet");
  EXPECT_FALSE(sheet->findChild<QLabel*>("watermark")->pixmap().isNull());
  EXPECT_FALSE(sheet->findChild<QLabel*>("header-title")->isVisible());
  // At 96 dots per inch, 8 points are 8 * 96 / 72 = 10.67 pixels, rounded to 11.
  EXPECT_EQ(control(sheet, ID_WIZNEXT)->font().pixelSize(), 11);  // "MS Shell Dlg" at 8 points
  shot("1-welcome");
  click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(1, [](const DesktopWindow& w) { return !w.control(ID_WIZNEXT)->enabled; }));
  EXPECT_FALSE(control(sheet, ID_WIZNEXT)->isEnabled());
  EXPECT_FALSE(sheet->findChild<QLabel*>("header-bitmap")->pixmap().isNull());
  shot("2-licence");
  click(sheet, 1002);
  // Next has to be enabled before it is clicked, as a disabled button ignores the mouse.
  ASSERT_TRUE(onPage(1, [](const DesktopWindow& w) { return w.control(ID_WIZNEXT)->enabled; }));
  click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(2));
  auto* owner = qobject_cast<QLineEdit*>(control(sheet, 1006));
  ASSERT_TRUE(owner);
  // Removes the text the field starts with; anything left over would fail the exact compare of the
  // model's text below.
  for (int i = 0; i < 5; ++i) QTest::keyClick(owner, Qt::Key_Backspace);
  typeInto(owner, QStringLiteral("Qt Ünïcode"));
  auto* drives = qobject_cast<QListWidget*>(control(sheet, 1007));
  ASSERT_TRUE(drives);
  // An item view takes its mouse events on the viewport, and visualItemRect is in the viewport's
  // coordinates. Item 1 is the second row, hence the selection of 1 expected below.
  QTest::mouseClick(drives->viewport(), Qt::LeftButton, {}, drives->visualItemRect(drives->item(1)).center());
  click(sheet, 1005);
  ASSERT_TRUE(onPage(2, [](const DesktopWindow& w) {
    return w.pageControl(1006)->text == L"Qt \u00DCn\u00EFcode" && w.pageControl(1007)->selection == 1 &&
           w.pageControl(1005)->check == BST_UNCHECKED;
  }));
  shot("3-options");
  click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(shows(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; }));
  QWidget* box = view("dialog");
  EXPECT_FALSE(sheet->isEnabled());
  EXPECT_EQ(control(box, 0xFFFF)->property("text").toString(), QStringLiteral("Start setting up the drive now?"));
  EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);  // Yes or No only
  // Closing has to leave the box open, since it can only be left by a button; the model is asked
  // next whether it is still there.
  box->close();
  EXPECT_TRUE(Desktop::instance().front(DesktopWindow::Kind::MessageBox));
  shot("4-confirm");
  click(box, IDYES);

  // Waiting for position 5 gives the screenshot a settled state. The wizard is released only after
  // the shot, so the page cannot move on before it.
  ASSERT_TRUE(onPage(3, [](const DesktopWindow& w) { return w.pageControl(1008)->position == 5; }));
  EXPECT_TRUE(QTest::qWaitFor([] {
    return QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  }));
  shot("5-progress");
  wizard.releaseProgress();

  ASSERT_TRUE(onPage(4));
  EXPECT_EQ(static_cast<QLabel*>(control(sheet, 1001))->text(), QStringLiteral("Drive F: set up for Qt Ünïcode."));
  EXPECT_TRUE(QTest::qWaitFor([] { return !QApplication::overrideCursor(); }));
  shot("6-finish");
  click(sheet, ID_WIZFINISH);

  EXPECT_EQ(frontEnd.run(), 0);
  // The wizard's own result: 1 after Finish, against 0 in the cancelled run below. The choices are
  // read only after this wait, when the wizard has ended.
  EXPECT_EQ(program.waitForEnd(20s), 1);
  EXPECT_EQ(wizard.choices().owner, L"Qt \u00DCn\u00EFcode");
  EXPECT_FALSE(wizard.choices().backUp);
  m_shots.expectEachShownAndDifferent();
}

TEST_F(QtWindow, CancelAndTheTitleBarsCloseAreAskedInAMessageBox) {
  fixture::FixtureWizard wizard;
  ui::ProgramThread program([&] { return wizard.run(); });
  ui::QtFrontEnd frontEnd(program);

  ASSERT_TRUE(onPage(0));
  QWidget* sheet = view("sheet");
  EXPECT_TRUE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
  sheet->close();  // the title bar's
  ASSERT_TRUE(shows(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; }));
  QWidget* box = view("dialog");
  EXPECT_EQ(control(box, 0xFFFF)->property("text").toString(), QStringLiteral("Do you want to quit the fixture setup?"));
  shot("7-quit");
  click(box, IDNO);
  // The sheet is disabled while the box is up, so the test waits until No has enabled it again
  // before it clicks Cancel.
  ASSERT_TRUE(onPage(0, [](const DesktopWindow& w) { return w.enabled; }));
  click(sheet, IDCANCEL);
  ASSERT_TRUE(shows(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; }));
  // Looks the dialog up again, because this is a second message box and the earlier pointer
  // belongs to the one already answered.
  click(view("dialog"), IDYES);

  EXPECT_EQ(frontEnd.run(), 0);
  EXPECT_EQ(program.waitForEnd(20s), 0);
  m_shots.expectEachShownAndDifferent();
}

}  // namespace
