/*
 * Mirrors the model's dialog controls as Qt widgets. A widget is built once per control and passes
 * the user's input to the desktop model by the control's handle, then calls `touched`; later
 * updates copy the control's state back into the widget. The kind stored on the widget at creation
 * selects the casts of each update, so a widget must be updated with the control it was made for.
 * Signals are blocked during an update, so that the model's own changes do not return to it as
 * input.
 */
#include "qt/ControlWidgets.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "qt/QtModel.h"
#include "ui/ControlKind.h"
#include "windows.h"

namespace ui {
namespace {

using platform::Desktop;
using platform::DesktopControl;

// The pointer over a control tells the model (WM_SETCURSOR, which asks the
// page first); keys typed into an edit go to the model's edit as
// characters, and the widget shows what the model holds.
class ControlInput : public QObject {
 public:
  ControlInput(QObject* parent, HWND control, bool edit, std::function<void()> touched)
      : QObject(parent), m_control(control), m_edit(edit), m_touched(std::move(touched)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) Desktop::instance().pointAt(m_control);
    // Pointer events, and keys outside an edit, are only observed here and go on to the widget.
    if (!m_edit || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    std::wstring typed;
    // Backspace is tested by key because its text is a control character, which the isPrint test
    // below would drop.
    if (key->key() == Qt::Key_Backspace)
      typed = L"\b";
    else if (!key->text().isEmpty() && key->text().at(0).isPrint())
      typed = fromQString(key->text());
    if (typed.empty()) return false;  // Enter, Escape, Tab: the dialog's
    Desktop::instance().type(m_control, typed);
    m_touched();
    // The key is consumed, so the widget does not insert the character itself; the text appears
    // when the widget is next updated from the model.
    return true;
  }

 private:
  HWND m_control;
  bool m_edit;
  std::function<void()> m_touched;
};

const char* const kKind = "qbKind";

ControlKind storedKind(const QWidget* widget) {
  // Needs a widget from makeControlWidget: without the property toInt gives 0, which would pass
  // for whatever kind has that value.
  return static_cast<ControlKind>(widget->property(kKind).toInt());
}

Qt::Alignment alignmentOf(const DesktopControl& control) {
  // The type shares the style word with other flags, so it is masked out before the comparison.
  switch (control.style & SS_TYPEMASK) {
    case SS_CENTER:
      return Qt::AlignHCenter | Qt::AlignTop;
    case SS_RIGHT:
      return Qt::AlignRight | Qt::AlignTop;
    default:
      return Qt::AlignLeft | Qt::AlignTop;
  }
}

}  // namespace

QWidget* makeControlWidget(const DesktopControl& control, QWidget* parent, const std::function<void()>& touched) {
  const HWND handle = control.handle;
  // Copies the handle and the callback, because the connection outlives this call and its
  // reference parameters.
  const auto click = [handle, touched] {
    Desktop::instance().click(handle);
    touched();
  };
  QWidget* widget = nullptr;
  const ControlKind kind = kindOf(control);
  switch (kind) {
    case ControlKind::PushButton: {
      auto* button = new QPushButton(parent);
      // In a QDialog Qt makes push buttons auto-default, and Enter could then press one that the
      // model did not choose.
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, button, click);
      widget = button;
      break;
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      QAbstractButton* button = kind == ControlKind::CheckBox ? static_cast<QAbstractButton*>(new QCheckBox(parent))
                                                              : new QRadioButton(parent);
      // Qt would otherwise let radio buttons of one parent exclude each other and refuse to
      // uncheck the checked one. The model alone decides which are checked.
      button->setAutoExclusive(false);
      // clicked comes from the user's action and not from setChecked, so an update does not count
      // as a click.
      QObject::connect(button, &QAbstractButton::clicked, button, click);
      widget = button;
      break;
    }
    case ControlKind::GroupBox:
      widget = new QGroupBox(parent);
      break;
    case ControlKind::Text:
    case ControlKind::Picture: {
      auto* label = new QLabel(parent);
      label->setWordWrap(kind == ControlKind::Text);
      widget = label;
      break;
    }
    case ControlKind::Edit: {
      QWidget* edit = control.style & ES_MULTILINE ? static_cast<QWidget*>(new QPlainTextEdit(parent))
                                                   : new QLineEdit(parent);
      widget = edit;
      break;
    }
    case ControlKind::ListBox: {
      auto* list = new QListWidget(parent);
      // This signal also fires when code changes the row; the blocker in updateControlWidget holds
      // it back then.
      QObject::connect(list, &QListWidget::currentRowChanged, list, [handle, touched](int row) {
        Desktop::instance().selectItem(handle, row);
        touched();
      });
      widget = list;
      break;
    }
    case ControlKind::ProgressBar:
      widget = new QProgressBar(parent);
      break;
  }
  // The filter is a child of the widget it watches and is deleted with it. A kind without a case
  // above would leave `widget` null here.
  widget->installEventFilter(new ControlInput(widget, handle, kind == ControlKind::Edit, touched));
  widget->setObjectName(QStringLiteral("control-%1").arg(control.id));
  widget->setProperty("qbHandle", QVariant::fromValue(reinterpret_cast<quintptr>(handle)));
  widget->setProperty(kKind, static_cast<int>(kind));
  // Puts the frame beneath its siblings, so that it does not cover the controls it surrounds.
  if (kind == ControlKind::GroupBox) widget->lower();
  return widget;
}

// The widget needs a parent, whose font is the base for the control's. `origin` shifts the
// control's rectangle into the parent's coordinates.
void updateControlWidget(QWidget* widget, const DesktopControl& control, QPoint origin) {
  const QSignalBlocker quiet(widget);
  widget->setGeometry(toQRect(control.pixels).translated(origin));
  widget->setFont(toQFont(control.font, widget->parentWidget()->font()));
  widget->setVisible(control.visible);
  widget->setEnabled(control.enabled);
  const QString text = toQString(control.text);
  switch (storedKind(widget)) {
    case ControlKind::PushButton:
      static_cast<QPushButton*>(widget)->setText(text);
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
      auto* button = static_cast<QAbstractButton*>(widget);
      button->setText(text);
      button->setCheckable(true);
      // Any state other than BST_CHECKED shows as unchecked.
      button->setChecked(control.check == BST_CHECKED);
      break;
    }
    case ControlKind::GroupBox:
      static_cast<QGroupBox*>(widget)->setTitle(toQString(withoutMnemonic(control.text)));
      break;
    case ControlKind::Text: {
      auto* label = static_cast<QLabel*>(widget);
      label->setAlignment(alignmentOf(control));
      // A QLabel without a buddy would show a mnemonic's '&' as text.
      label->setText(toQString(withoutMnemonic(control.text)));
      break;
    }
    case ControlKind::Picture: {
      auto* label = static_cast<QLabel*>(widget);
      const QPixmap picture = toQPixmap(control.image);
      // Scaling uses the size set by setGeometry above: a 100x50 picture in a 60x60 control
      // becomes 60x30. A null pixmap is set as it is, which clears the label.
      label->setPixmap(picture.isNull() ? picture
                                        : picture.scaled(widget->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
      break;
    }
    case ControlKind::Edit:
      if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // setText moves the cursor to the end and drops the selection, so it is called only for a
        // real difference.
        if (line->text() != text) line->setText(text);
      } else if (auto* area = static_cast<QPlainTextEdit*>(widget);
                 area->toPlainText() != QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))) {
        // The widget separates lines with "\n" alone. Without the conversion in the comparison,
        // text with "\r\n" would differ at each update and be set again, which resets the cursor.
        area->setPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
      }
      break;
    case ControlKind::ListBox: {
      auto* list = static_cast<QListWidget*>(widget);
      QStringList items;
      for (const auto& item : control.items) items << toQString(item);
      bool same = list->count() == items.size();
      // Runs only when the counts are equal, so item(i) exists for every index, and stops at the
      // first difference. An unchanged list is not rebuilt.
      for (int i = 0; same && i < items.size(); ++i) same = list->item(i)->text() == items[i];
      if (!same) {
        list->clear();
        list->addItems(items);
      }
      list->setCurrentRow(control.selection);
      break;
    }
    case ControlKind::ProgressBar: {
      auto* bar = static_cast<QProgressBar*>(widget);
      // The range is set first because setValue ignores a value outside it. An empty range is
      // widened by one step: 0 to 0 becomes 0 to 1, since Qt shows a busy indicator when both ends
      // are 0.
      bar->setRange(control.low, control.high > control.low ? control.high : control.low + 1);
      bar->setValue(control.position);
      break;
    }
  }
}

}  // namespace ui
