/*
 * Compares a live Qt window with the desktop model it should mirror, and plays the user's mouse on
 * it. The session prepares the environment, then the X server, then the application, and the other
 * helpers need that application to exist. Waiting helpers spin Qt's event loop, take a fresh copy
 * of the model on each try and look for the first difference, so a window that lags behind gets
 * time to catch up. Widgets are matched to the model by window handle, while clicks find them by
 * control id. Screenshots read the X screen itself and are kept for comparison with each other.
 */
#include "QtProbe.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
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

#include "platform/Utf.h"
#include "ui/ControlKind.h"
#include "windows.h"

// Qt is not built with ThreadSanitizer: its own threads (its D-Bus
// connection's) hand memory over under locks the sanitizer cannot see, so
// calls made from Qt's libraries are left out; the tests' code is still
// checked. Read only under ThreadSanitizer.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace uitest {

using platform::Desktop;
using platform::DesktopControl;
using platform::DesktopWindow;

namespace {

// QApplication keeps references to argc and argv for its whole life, so they need static storage.
int s_argc = 1;
char s_name[] = "qt_test";
char* s_argv[] = {s_name, nullptr};

// Set before the X server and Qt start.
bool prepareEnvironment() {
  const auto runtime = std::filesystem::path(QB_UI_BINARY_DIR) / "xdg-runtime";
  std::filesystem::create_directories(runtime);
  // The XDG rules want the runtime folder open to its owner only.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  return true;
}

}  // namespace

// Members are initialised in the order they are declared, so m_prepared must stay before m_server
// for the environment to be set first. Without a running server no application is made, and
// running() is false.
QtSession::QtSession() : m_prepared(prepareEnvironment()) {
  if (m_server.running()) m_application = std::make_unique<QApplication>(s_argc, s_argv);
}

// Qt must close its connection while the X server still runs, so the application goes before the
// members are destroyed.
QtSession::~QtSession() { m_application.reset(); }

QString toQString(std::wstring_view value) { return QString::fromStdString(platform::toUtf8(value)); }

QWidget* view(const QString& name) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == name && widget->isVisible()) return widget;
  return nullptr;
}

QWidget* widgetOf(QWidget* view, HWND handle) {
  // A widget without the property reads as 0, so the handle passed in must not be null.
  for (QWidget* widget : view->findChildren<QWidget*>())
    if (widget->property("qbHandle").value<quintptr>() == reinterpret_cast<quintptr>(handle)) return widget;
  return nullptr;
}

QWidget* control(QWidget* view, int id) {
  if (!view) return nullptr;
  // Pages that were shown keep their widgets, hidden; ids repeat across pages.
  const auto found = view->findChildren<QWidget*>(QStringLiteral("control-%1").arg(id));
  for (QWidget* widget : found)
    if (widget->isVisible()) return widget;
  // With no visible match this gives the first hidden one, or null when the id is not found.
  return found.value(0);
}

std::string mismatch(const DesktopWindow& model) {
  QWidget* shown = view(model.kind == DesktopWindow::Kind::Sheet ? "sheet" : "dialog");
  if (!shown) {
    std::string all = "no window among";
    for (QWidget* widget : QApplication::topLevelWidgets())
      all += " " + widget->objectName().toStdString() + (widget->isVisible() ? "(shown)" : "");
    return all;
  }
  if (shown->windowTitle() != toQString(model.caption)) return "the caption";
  if (shown->isEnabled() != model.enabled) return "the window's state";
  if (model.kind == DesktopWindow::Kind::Sheet && !model.hideHeader) {
    if (shown->findChild<QLabel*>("header-title")->text() != toQString(model.headerTitle)) return "the header title";
    if (shown->findChild<QLabel*>("header-subtitle")->text() != toQString(model.headerSubtitle)) return "the subtitle";
  }
  std::vector<DesktopControl> controls = model.controls;
  // A sheet's own controls and those of its current page are checked alike.
  controls.insert(controls.end(), model.pageControls.begin(), model.pageControls.end());
  for (const auto& c : controls) {
    QWidget* widget = widgetOf(shown, c.handle);
    const std::string which = "control " + std::to_string(c.id);
    if (!widget) return which + " is missing";
    // Both states are asked relative to the window, so a disabled window, checked above, does not
    // make each of its controls look disabled as well.
    if (widget->isVisibleTo(shown) != c.visible || widget->isEnabledTo(shown) != c.enabled) return which + "'s state";
    if (!c.visible) continue;
    // Labels and group titles are compared without the mnemonic mark, but buttons with the raw
    // text, as Qt's buttons keep the ampersand in text().
    const QString label = toQString(ui::withoutMnemonic(c.text));
    bool same = true;
    switch (ui::kindOf(c)) {
      case ui::ControlKind::PushButton:
        same = static_cast<QAbstractButton*>(widget)->text() == toQString(c.text);
        break;
      case ui::ControlKind::CheckBox:
      case ui::ControlKind::RadioButton:
        same = static_cast<QAbstractButton*>(widget)->text() == toQString(c.text) &&
               static_cast<QAbstractButton*>(widget)->isChecked() == (c.check == BST_CHECKED);
        break;
      case ui::ControlKind::GroupBox:
        same = static_cast<QGroupBox*>(widget)->title() == label;
        break;
      case ui::ControlKind::Text:
        same = static_cast<QLabel*>(widget)->text() == label;
        break;
      case ui::ControlKind::Picture:
        // Only the presence of an image is checked, not its content.
        same = !static_cast<QLabel*>(widget)->pixmap().isNull();
        break;
      case ui::ControlKind::Edit:
        // An edit control may be a one-line or a multi-line widget. The multi-line one gives its
        // lines back with a bare newline, so the model's line ends are converted first.
        if (auto* line = qobject_cast<QLineEdit*>(widget))
          same = line->text() == toQString(c.text);
        else
          same = static_cast<QPlainTextEdit*>(widget)->toPlainText() ==
                 toQString(c.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        break;
      case ui::ControlKind::ListBox: {
        auto* list = static_cast<QListWidget*>(widget);
        same = list->count() == static_cast<int>(c.items.size()) && list->currentRow() == c.selection;
        // The counts were compared first, and the loop runs only while they agree, so no index
        // passes the end of either list.
        for (int i = 0; same && i < list->count(); ++i) same = list->item(i)->text() == toQString(c.items[i]);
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

bool shows(DesktopWindow::Kind kind, const std::function<bool(const DesktopWindow&)>& ready) {
  std::string last = "not ready";
  // qWaitFor handles Qt events between tries, which lets the window repaint from the model while
  // the test waits. On a timeout, `last` tells the latest difference found, or "not ready" if the
  // model never got that far.
  const bool shown = QTest::qWaitFor(
      [&] {
        const auto windows = Desktop::instance().windows();
        // Only the front window counts, and `ready` is asked before the widgets are compared.
        if (windows.empty() || windows.front().kind != kind || !ready(windows.front())) return false;
        last = mismatch(windows.front());
        return last.empty();
      },
      30000);
  if (!shown) ADD_FAILURE() << "the window does not show the model: " << last;
  return shown;
}

bool onPage(int index, const std::function<bool(const DesktopWindow&)>& also) {
  return shows(DesktopWindow::Kind::Sheet,
               [&](const DesktopWindow& w) { return w.pageIndex == index && (!also || also(w)); });
}

void click(QWidget* view, int id) {
  QWidget* widget = control(view, id);
  // A failed assertion leaves only this function; the calling test goes on unless it checks for
  // the failure.
  ASSERT_TRUE(widget) << id;
  // A check box or radio takes clicks on its box and its label only.
  const auto* button = qobject_cast<QAbstractButton*>(widget);
  const QPoint at = button && button->isCheckable() ? QPoint(6, widget->height() / 2) : widget->rect().center();
  QTest::mouseClick(widget, Qt::LeftButton, {}, at);
}

int colours(const QImage& image) {
  QSet<QRgb> seen;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) seen.insert(image.pixel(x, y));
  return static_cast<int>(seen.size());
}

QImage Screenshots::take(const QString& name) {
  // Painted and on the X server before it is read back.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // A hidden window would never be exposed, and waiting for it would fail the test.
    if (!window->isVisible()) continue;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    window->repaint();
  }
  // Window 0 is the whole screen, so the shot shows what the X server displays and not what a
  // widget would paint by itself.
  const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  EXPECT_TRUE(screen.save(QStringLiteral(QB_UI_BINARY_DIR "/%1-%2.png").arg(m_prefix, name)));
  m_shots.push_back({name, screen});
  return screen;
}

void Screenshots::expectEachShownAndDifferent() const {
  for (std::size_t i = 0; i < m_shots.size(); ++i) {
    // A blank or barely painted screen has few colours and fails here, even if it differs from the
    // other shots.
    EXPECT_GT(colours(m_shots[i].second), 8) << m_shots[i].first.toStdString();
    // Starting below i compares each pair once and no shot with itself.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(m_shots[i].second, m_shots[j].second)
          << m_shots[i].first.toStdString() << " " << m_shots[j].first.toStdString();
  }
}

}  // namespace uitest
