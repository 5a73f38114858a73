// The Qt front end: a window for each top-level window of platform::Desktop,
// kept up to date from its changes. A wizard-97 sheet shows its watermark,
// or its header bitmap, title and subtitle, the page's controls at their
// MapDialogRect places in the model's fonts, and Back, Next or Finish and
// Cancel; dialogs, message boxes and shell progress windows are dialogs of
// their controls. The busy cursor is shown while the program has set it.
//
// Clicks, keys typed into edits, a list's choice, Enter, Escape and the
// title bar's close (which does nothing while SC_CLOSE is greyed) go to the
// desktop as the user's input; what they do is the pages' business.
//
// Lives on the thread of the QApplication, which must exist first; a thread
// of its own waits for the desktop's changes and is joined by the
// destructor.
#pragma once

#include <memory>

#include "ui/ProgramThread.h"

namespace ui {

class DesktopView;

class QtFrontEnd {
 public:
  explicit QtFrontEnd(const ProgramThread& program);
  ~QtFrontEnd();
  QtFrontEnd(const QtFrontEnd&) = delete;
  QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  // Runs Qt's event loop until the program ended; 0.
  int run();

 private:
  std::unique_ptr<DesktopView> m_view;
};

}  // namespace ui
