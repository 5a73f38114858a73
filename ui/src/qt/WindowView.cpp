/*
 * Shows one model window as a Qt dialog and sends the user's input on it back to the desktop.
 * update() takes a snapshot and applies caption, icon, font and close button, then either places
 * the controls directly or, for a sheet, lets arrangeSheet() lay out page area, header and button
 * band first. Both ways end in updateControls(), which matches widgets to control handles.
 * Closing, Enter and Escape change nothing here: they go to the model, and the result comes back
 * with a later snapshot.
 */
#include "qt/WindowView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>

#include <set>

#include "qt/ControlWidgets.h"
#include "qt/QtModel.h"
#include "windows.h"

namespace ui {
namespace {

using platform::Desktop;
using platform::DesktopControl;
using platform::DesktopWindow;

// These are dialog units, which DialogScale turns into pixels; kHeaderBitmapPixels alone is in
// pixels already.
constexpr int kInteriorPageUnits = 143;
constexpr int kWatermarkUnits = 109;
constexpr int kButtonBandUnits = 28;
constexpr int kButtonMarginUnits = 7;
constexpr int kHeaderBitmapPixels = 49;

// Pixels per dialog unit of the window's font, read off a control.
struct DialogScale {
  double x = 1.5;
  double y = 13.0 / 8.0;

  explicit DialogScale(const std::vector<DesktopControl>& controls) {
    for (const auto& control : controls) {
      const RECT& units = control.dialogUnits;
      // An empty rectangle says nothing about the scale and would divide by zero, so the first
      // control with a real one decides. A control 75 pixels wide for 50 units gives x = 1.5; with
      // no such control the defaults above stay.
      if (units.right <= units.left || units.bottom <= units.top) continue;
      x = double(control.pixels.right - control.pixels.left) / (units.right - units.left);
      y = double(control.pixels.bottom - control.pixels.top) / (units.bottom - units.top);
      return;
    }
  }
  int px(int units) const { return int(units * x + 0.5); }
  int py(int units) const { return int(units * y + 0.5); }
};

QWidget* whiteArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setAutoFillBackground(true);
  QPalette palette = area->palette();
  palette.setColor(QPalette::Window, Qt::white);
  area->setPalette(palette);
  return area;
}

QWidget* line(QWidget* parent) {
  auto* rule = new QWidget(parent);
  rule->setAutoFillBackground(true);
  QPalette palette = rule->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Mid));
  rule->setPalette(palette);
  return rule;
}

}  // namespace

WindowView::WindowView(const DesktopWindow& window, std::function<void()> touched)
    : m_handle(window.handle), m_sheet(window.kind == DesktopWindow::Kind::Sheet), m_touched(std::move(touched)),
      m_closeGreyed(window.closeGreyed) {
  setObjectName(m_sheet ? QStringLiteral("sheet") : QStringLiteral("dialog"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 (m_closeGreyed ? Qt::WindowFlags() : Qt::WindowCloseButtonHint));
  if (m_sheet) {
    m_pageArea = whiteArea(this);
    m_watermark = new QLabel(m_pageArea);
    m_watermark->setObjectName(QStringLiteral("watermark"));
    m_watermark->setScaledContents(true);
    m_headerTitle = new QLabel(m_pageArea);
    m_headerTitle->setObjectName(QStringLiteral("header-title"));
    m_headerSubtitle = new QLabel(m_pageArea);
    m_headerSubtitle->setObjectName(QStringLiteral("header-subtitle"));
    m_headerSubtitle->setWordWrap(true);
    m_headerBitmap = new QLabel(m_pageArea);
    m_headerBitmap->setObjectName(QStringLiteral("header-bitmap"));
    m_headerLine = line(this);
    m_buttonLine = line(this);
  }
  // Needs the sheet's child widgets, which arrangeSheet() uses without a null check, and sets the
  // size that the centring below relies on. The window is placed only here, so later updates leave
  // it where the user moved it.
  update(window);
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  move(screen.center() - rect().center());
}

void WindowView::update(const DesktopWindow& window) {
  setWindowTitle(toQString(window.caption));
  if (const QPixmap icon = toQPixmap(window.icon); !icon.isNull()) setWindowIcon(QIcon(icon));
  // Set before arrangeSheet(), which derives the header's title and subtitle fonts from font().
  // Without controls, or without a font on the first one, the current font stays.
  if (!window.controls.empty()) setFont(toQFont(window.controls.front().font, font()));
  setEnabled(window.enabled);
  if (window.closeGreyed != m_closeGreyed) {
    m_closeGreyed = window.closeGreyed;
    // Changing a window flag hides a visible window in Qt, so it is shown again if it was.
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowCloseButtonHint, !m_closeGreyed);
    if (shown) show();
  }
  if (m_sheet) {
    arrangeSheet(window);
    return;
  }
  setFixedSize(toQRect(window.pixels).size());
  updateControls(window.controls, this, QPoint(0, 0), m_controls);
}

void WindowView::arrangeSheet(const DesktopWindow& sheet) {
  m_page = sheet.page;
  const DialogScale scale(sheet.controls);
  const QSize page = toQRect(sheet.pixels).size();
  const int width = page.width();
  setFixedSize(width, page.height() + scale.py(kButtonBandUnits));

  // The buttons' band below the page area.
  m_buttonLine->setGeometry(0, page.height(), width, 1);
  // The lowest button's top is moved to the margin below the page area, and the others keep their
  // distance to it. With a page 300 pixels high, a margin of 11 and buttons at 240, the origin is
  // 300 + 11 - 240 = 71, so they land at 311.
  int buttonTop = 0;
  for (const auto& control : sheet.controls) buttonTop = std::max(buttonTop, static_cast<int>(control.pixels.top));
  updateControls(sheet.controls, this, QPoint(0, page.height() + scale.py(kButtonMarginUnits) - buttonTop),
                 m_controls);

  int pageTop = 0;
  if (sheet.hideHeader) {
    m_pageArea->setGeometry(0, 0, width, page.height());
    m_watermark->setPixmap(toQPixmap(sheet.watermark));
    m_watermark->setGeometry(0, 0, std::min(scale.px(kWatermarkUnits), width), page.height());
    m_headerLine->hide();
  } else {
    // What the page area has above the interior page becomes the header. At 1.625 pixels per unit,
    // 143 units are 232 pixels, so a page area 300 pixels high leaves a header of 68; a page area
    // too low for that gets none.
    pageTop = std::max(0, page.height() - scale.py(kInteriorPageUnits));
    m_pageArea->setGeometry(0, 0, width, pageTop);
    m_headerLine->setGeometry(0, pageTop, width, 1);
    m_headerLine->show();
    QFont title = font();
    title.setBold(true);
    m_headerTitle->setFont(title);
    m_headerTitle->setText(toQString(sheet.headerTitle));
    m_headerTitle->setGeometry(scale.px(15), scale.py(8), width - scale.px(15) - kHeaderBitmapPixels - 16,
                               scale.py(10));
    m_headerSubtitle->setFont(font());
    m_headerSubtitle->setText(toQString(sheet.headerSubtitle));
    m_headerSubtitle->setGeometry(scale.px(22), scale.py(20), width - scale.px(22) - kHeaderBitmapPixels - 16,
                                  std::max(0, pageTop - scale.py(22)));
    const QPixmap bitmap = toQPixmap(sheet.headerBitmap);
    // A null bitmap is passed on as it is, which clears the picture of the page shown before.
    m_headerBitmap->setPixmap(bitmap.isNull() ? bitmap
                                              : bitmap.scaled(kHeaderBitmapPixels, kHeaderBitmapPixels,
                                                              Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_headerBitmap->setGeometry(width - kHeaderBitmapPixels - 8, std::max(0, (pageTop - kHeaderBitmapPixels) / 2),
                                kHeaderBitmapPixels, kHeaderBitmapPixels);
  }
  m_watermark->setVisible(sheet.hideHeader);
  m_headerTitle->setVisible(!sheet.hideHeader);
  m_headerSubtitle->setVisible(!sheet.hideHeader);
  m_headerBitmap->setVisible(!sheet.hideHeader);
  // The page's controls are siblings of the white area, not its children, so it has to stay at the
  // bottom of the stack or it would cover them.
  m_pageArea->lower();
  updateControls(sheet.pageControls, this, QPoint(0, pageTop), m_pageControls);
}

void WindowView::updateControls(const std::vector<DesktopControl>& controls, QWidget* parent, QPoint origin,
                                std::map<HWND, QWidget*>& widgets) {
  std::set<HWND> present;
  for (const auto& control : controls) {
    present.insert(control.handle);
    // A reference into the map: a new handle gets a null entry, which the code below fills in
    // place.
    QWidget*& widget = widgets[control.handle];
    if (!widget) {
      widget = makeControlWidget(control, parent, m_touched);
      if (m_pageArea) widget->raise();
    }
    updateControlWidget(widget, control, origin);
  }
  for (auto at = widgets.begin(); at != widgets.end();) {
    if (present.count(at->first)) {
      ++at;
      continue;
    }
    // Deleting a widget also takes it out of its Qt parent, which therefore does not delete it
    // again. The map merely refers to the widgets; those still in it go with their parent.
    delete at->second;
    at = widgets.erase(at);
  }
}

void WindowView::closeEvent(QCloseEvent* event) {
  // The model decides: a greyed SC_CLOSE does nothing, else the program
  // hears WM_SYSCOMMAND SC_CLOSE; the window goes when the model's goes.
  event->ignore();
  Desktop::instance().closeFromTitleBar(m_handle);
}

void WindowView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Desktop::instance().pressEnter(m_handle);
      return;
    case Qt::Key_Escape:
      Desktop::instance().pressEscape(m_handle);
      return;
    default:
      // Passes other keys to QWidget and skips QDialog, whose own key handling would act on the
      // dialog without asking the model.
      QWidget::keyPressEvent(event);
  }
}

// A sheet reports its current page as the window under the pointer; a window without a page
// reports itself.
void WindowView::enterEvent(QEnterEvent*) { Desktop::instance().pointAt(m_page ? m_page : m_handle); }

}  // namespace ui
