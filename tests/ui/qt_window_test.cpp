// The Qt window of the fixture wizard under Xvfb: every page walked with
// the mouse and the keyboard, a message box answered, a cancel asked, the
// widgets showing the model's texts and states, and a screenshot of the X
// screen per page, each with something on it and each different.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "FrontEndTest.h"
#include "XServer.h"
#include "platform/Desktop.h"
#include "platform/Utf.h"
#include "ui/ControlKind.h"
#include "ui/ProgramThread.h"
#include "ui/QtFrontEnd.h"
#include "windows.h"

// Qt is not built with ThreadSanitizer: its own threads (its D-Bus
// connection's) hand memory over under locks the sanitizer cannot see, so
// calls made from Qt's libraries are left out; this program's code is still
// checked. Read only under ThreadSanitizer.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

using namespace std::chrono_literals;
using platform::Desktop;
using platform::DesktopControl;
using platform::DesktopWindow;

QString text(std::wstring_view value) { return QString::fromStdString(platform::toUtf8(value)); }

class QtWindow : public uitest::FrontEndTest {
 protected:
  // Qt on the test's own X server, its runtime folder in the build folder,
  // and no session bus, so that D-Bus starts no autolaunch of its own.
  static void SetUpTestSuite() {
    const auto runtime = std::filesystem::path(QB_UI_BINARY_DIR) / "xdg-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    s_server = std::make_unique<uitest::XServer>();
    if (s_server->running()) s_application = std::make_unique<QApplication>(s_argc, s_argv);
  }
  static void TearDownTestSuite() {
    s_application.reset();
    s_server.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(s_application) << "Xvfb did not start";
    uitest::FrontEndTest::SetUp();
  }

  // The visible window of that name ("sheet" or "dialog").
  static QWidget* view(const QString& name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == name && widget->isVisible()) return widget;
    return nullptr;
  }
  static QWidget* widgetOf(QWidget* view, HWND handle) {
    for (QWidget* widget : view->findChildren<QWidget*>())
      if (widget->property("qbHandle").value<quintptr>() == reinterpret_cast<quintptr>(handle)) return widget;
    return nullptr;
  }
  static QWidget* control(QWidget* view, int id) {
    return view ? view->findChild<QWidget*>(QStringLiteral("control-%1").arg(id)) : nullptr;
  }

  // What the window shows differently from the model; empty when nothing.
  static std::string mismatch(const DesktopWindow& model) {
    QWidget* shown = view(model.kind == DesktopWindow::Kind::Sheet ? "sheet" : "dialog");
    if (!shown) {
      std::string all = "no window among";
      for (QWidget* widget : QApplication::topLevelWidgets())
        all += " " + widget->objectName().toStdString() + (widget->isVisible() ? "(shown)" : "");
      return all;
    }
    if (shown->windowTitle() != text(model.caption)) return "the caption";
    if (shown->isEnabled() != model.enabled) return "the window's state";
    if (model.kind == DesktopWindow::Kind::Sheet && !model.hideHeader) {
      if (shown->findChild<QLabel*>("header-title")->text() != text(model.headerTitle)) return "the header title";
      if (shown->findChild<QLabel*>("header-subtitle")->text() != text(model.headerSubtitle)) return "the subtitle";
    }
    std::vector<DesktopControl> controls = model.controls;
    controls.insert(controls.end(), model.pageControls.begin(), model.pageControls.end());
    for (const auto& c : controls) {
      QWidget* widget = widgetOf(shown, c.handle);
      const std::string which = "control " + std::to_string(c.id);
      if (!widget) return which + " is missing";
      if (widget->isVisibleTo(shown) != c.visible || widget->isEnabledTo(shown) != c.enabled) return which + "'s state";
      if (!c.visible) continue;
      const QString label = text(ui::withoutMnemonic(c.text));
      bool same = true;
      switch (ui::kindOf(c)) {
        case ui::ControlKind::PushButton:
          same = static_cast<QAbstractButton*>(widget)->text() == text(c.text);
          break;
        case ui::ControlKind::CheckBox:
        case ui::ControlKind::RadioButton:
          same = static_cast<QAbstractButton*>(widget)->text() == text(c.text) &&
                 static_cast<QAbstractButton*>(widget)->isChecked() == (c.check == BST_CHECKED);
          break;
        case ui::ControlKind::GroupBox:
          same = static_cast<QGroupBox*>(widget)->title() == label;
          break;
        case ui::ControlKind::Text:
          same = static_cast<QLabel*>(widget)->text() == label;
          break;
        case ui::ControlKind::Picture:
          same = !static_cast<QLabel*>(widget)->pixmap().isNull();
          break;
        case ui::ControlKind::Edit:
          if (auto* line = qobject_cast<QLineEdit*>(widget))
            same = line->text() == text(c.text);
          else
            same = static_cast<QPlainTextEdit*>(widget)->toPlainText() ==
                   text(c.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
          break;
        case ui::ControlKind::ListBox: {
          auto* list = static_cast<QListWidget*>(widget);
          same = list->count() == static_cast<int>(c.items.size()) && list->currentRow() == c.selection;
          for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == text(c.items[i]);
          break;
        }
        case ui::ControlKind::ProgressBar:
          same = static_cast<QProgressBar*>(widget)->value() == c.position;
          break;
      }
      if (!same) return which + "'s text or state";
    }
    return {};
  }

  // Once the front window of that kind is `ready` and the Qt window shows
  // it as the model has it.
  static bool shows(DesktopWindow::Kind kind, const std::function<bool(const DesktopWindow&)>& ready) {
    std::string last = "not ready";
    const bool shown = QTest::qWaitFor(
        [&] {
          const auto windows = Desktop::instance().windows();
          if (windows.empty() || windows.front().kind != kind || !ready(windows.front())) return false;
          last = mismatch(windows.front());
          return last.empty();
        },
        20000);
    if (!shown) ADD_FAILURE() << "the window does not show the model: " << last;
    return shown;
  }
  static bool onPage(int index, const std::function<bool(const DesktopWindow&)>& also = nullptr) {
    return shows(DesktopWindow::Kind::Sheet,
                 [&](const DesktopWindow& w) { return w.pageIndex == index && (!also || also(w)); });
  }

  // The X screen as a PNG in the build folder.
  QImage shot(const QString& name) {
    // Painted and on the X server before it is read back.
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible()) continue;
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
      window->repaint();
    }
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    EXPECT_TRUE(screen.save(QStringLiteral(QB_UI_BINARY_DIR "/qt-window-%1.png").arg(name)));
    m_shots.push_back({name, screen});
    return screen;
  }
  static int colours(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
  }

  static void click(QWidget* view, int id) {
    QWidget* widget = control(view, id);
    ASSERT_TRUE(widget) << id;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
  }

  // Keys as a keyboard sends them, beyond what QTest spells (non-ASCII).
  static void typeInto(QWidget* widget, const QString& typed) {
    for (const QChar c : typed) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QApplication::sendEvent(widget, &release);
    }
  }

  std::vector<std::pair<QString, QImage>> m_shots;

  static inline int s_argc = 1;
  static inline char s_name[] = "ui_qt_window_test";
  static inline char* s_argv[] = {s_name, nullptr};
  static inline std::unique_ptr<uitest::XServer> s_server;
  static inline std::unique_ptr<QApplication> s_application;
};

TEST_F(QtWindow, EveryPageShowsTheModelAndTakesTheUsersInput) {
  fixture::FixtureWizard wizard(true);
  ui::ProgramThread program([&] { return wizard.run(); });
  ui::QtFrontEnd frontEnd(program);

  ASSERT_TRUE(onPage(0));
  QWidget* sheet = view("sheet");
  EXPECT_FALSE(sheet->findChild<QLabel*>("watermark")->pixmap().isNull());
  EXPECT_FALSE(sheet->findChild<QLabel*>("header-title")->isVisible());
  EXPECT_EQ(control(sheet, ID_WIZNEXT)->font().pixelSize(), 11);  // "MS Shell Dlg" at 8 points
  shot("1-welcome");
  click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(1, [](const DesktopWindow& w) { return !w.control(ID_WIZNEXT)->enabled; }));
  EXPECT_FALSE(control(sheet, ID_WIZNEXT)->isEnabled());
  EXPECT_FALSE(sheet->findChild<QLabel*>("header-bitmap")->pixmap().isNull());
  shot("2-licence");
  click(sheet, 1002);
  ASSERT_TRUE(onPage(1, [](const DesktopWindow& w) { return w.control(ID_WIZNEXT)->enabled; }));
  click(sheet, ID_WIZNEXT);

  ASSERT_TRUE(onPage(2));
  auto* owner = qobject_cast<QLineEdit*>(control(sheet, 1006));
  ASSERT_TRUE(owner);
  for (int i = 0; i < 5; ++i) QTest::keyClick(owner, Qt::Key_Backspace);
  typeInto(owner, QStringLiteral("Qt Ünïcode"));
  auto* drives = qobject_cast<QListWidget*>(control(sheet, 1007));
  ASSERT_TRUE(drives);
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
  box->close();
  EXPECT_TRUE(Desktop::instance().front(DesktopWindow::Kind::MessageBox));
  shot("4-confirm");
  click(box, IDYES);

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
  EXPECT_EQ(program.waitForEnd(20s), 1);
  EXPECT_EQ(wizard.choices().owner, L"Qt \u00DCn\u00EFcode");
  EXPECT_FALSE(wizard.choices().backUp);
  for (std::size_t i = 0; i < m_shots.size(); ++i) {
    EXPECT_GT(colours(m_shots[i].second), 8) << m_shots[i].first.toStdString();
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(m_shots[i].second, m_shots[j].second)
          << m_shots[i].first.toStdString() << " " << m_shots[j].first.toStdString();
  }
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
  ASSERT_TRUE(onPage(0, [](const DesktopWindow& w) { return w.enabled; }));
  click(sheet, IDCANCEL);
  ASSERT_TRUE(shows(DesktopWindow::Kind::MessageBox, [](const DesktopWindow&) { return true; }));
  click(view("dialog"), IDYES);

  EXPECT_EQ(frontEnd.run(), 0);
  EXPECT_EQ(program.waitForEnd(20s), 0);
  EXPECT_GT(colours(m_shots.front().second), 8);
}

}  // namespace
