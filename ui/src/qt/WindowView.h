// A top-level window of the model as a Qt dialog: a wizard-97 sheet, or a
// dialog, message box or shell progress window of its controls.
//
// A sheet's page area is the sheet's own rectangle; below it a band holds
// the sheet's buttons at their places. An exterior page (PSP_HIDEHEADER)
// lies on white beside the watermark; an interior page lies under the
// header band (title, subtitle, header bitmap), which takes what the page
// area has above the wizard-97 interior page's 143 dialog units.
#pragma once

#include <QDialog>
#include <QLabel>

#include <functional>
#include <map>

#include "platform/Desktop.h"

namespace ui {

class WindowView : public QDialog {
 public:
  WindowView(const platform::DesktopWindow& window, std::function<void()> touched);

  void update(const platform::DesktopWindow& window);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void reject() override {}

 private:
  void arrangeSheet(const platform::DesktopWindow& sheet);
  // Widgets for `controls`, made for new handles, dropped for gone ones.
  void updateControls(const std::vector<platform::DesktopControl>& controls, QWidget* parent, QPoint origin,
                      std::map<HWND, QWidget*>& widgets);

  HWND m_handle;
  HWND m_page = nullptr;  // a sheet's current page
  bool m_sheet;
  std::function<void()> m_touched;
  bool m_closeGreyed = false;
  QWidget* m_pageArea = nullptr;  // a sheet's white exterior page or header band
  QLabel* m_watermark = nullptr;
  QLabel* m_headerTitle = nullptr;
  QLabel* m_headerSubtitle = nullptr;
  QLabel* m_headerBitmap = nullptr;
  QWidget* m_headerLine = nullptr;
  QWidget* m_buttonLine = nullptr;
  std::map<HWND, QWidget*> m_controls;      // the window's own
  std::map<HWND, QWidget*> m_pageControls;  // a sheet's page's
};

}  // namespace ui
