// A control of the model as a Qt widget, made once for its handle and
// updated from every snapshot. The user's input on it goes to the desktop,
// then `touched` runs, so that the owner shows the model again at once (a
// check box Qt toggled on its own shows the page's state).
#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>

#include "platform/Desktop.h"

namespace ui {

// Named "control-<id>", with the handle in the property "qbHandle", for
// tests and tools.
QWidget* makeControlWidget(const platform::DesktopControl& control, QWidget* parent,
                           const std::function<void()>& touched);
// Text, state, font and place (its pixels moved by `origin`).
void updateControlWidget(QWidget* widget, const platform::DesktopControl& control, QPoint origin);

}  // namespace ui
