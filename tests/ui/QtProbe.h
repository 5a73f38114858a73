// What the Qt window's tests share: Qt on an X server of the test's own,
// and a probe that finds the window's widgets, compares them with the model
// and takes screenshots of the X screen. Everything here runs on the
// QApplication's thread.
#pragma once

#include <QApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "XServer.h"
#include "platform/Desktop.h"

namespace uitest {

// Xvfb, then a QApplication on it with its runtime folder in the build
// folder and no session bus (so D-Bus starts no autolaunch of its own).
class QtSession {
 public:
  QtSession();
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  bool running() const { return m_application != nullptr; }

 private:
  bool m_prepared;
  XServer m_server;
  std::unique_ptr<QApplication> m_application;
};

QString toQString(std::wstring_view value);

// The visible window of that name ("sheet" or "dialog").
QWidget* view(const QString& name);
QWidget* widgetOf(QWidget* view, HWND handle);
// The control of that id, the visible one where pages share the id.
QWidget* control(QWidget* view, int id);

// What the window shows differently from the model; empty when nothing.
std::string mismatch(const platform::DesktopWindow& model);

// Spins Qt's loop until the front window of that kind is `ready` and the Qt
// window shows it as the model has it (bounded; a test failure otherwise).
bool shows(platform::DesktopWindow::Kind kind, const std::function<bool(const platform::DesktopWindow&)>& ready);
bool onPage(int index, const std::function<bool(const platform::DesktopWindow&)>& also = nullptr);

void click(QWidget* view, int id);

// How many colours an image has (every other pixel, both ways).
int colours(const QImage& image);

// The X screen's shots, each saved as "<prefix>-<name>.png" in the build
// folder.
class Screenshots {
 public:
  explicit Screenshots(QString prefix) : m_prefix(std::move(prefix)) {}
  QImage take(const QString& name);
  // Each shot has more than a few colours and differs from every other.
  void expectEachShownAndDifferent() const;
  const std::vector<std::pair<QString, QImage>>& all() const { return m_shots; }

 private:
  QString m_prefix;
  std::vector<std::pair<QString, QImage>> m_shots;
};

}  // namespace uitest
