// A running property sheet (win/PropertySheets.h): its pages and the images
// and texts that platform::Desktop shows. Guarded by the dispatcher's lock,
// except `pages`, which only the sheet's thread touches.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/ResourceTable.h"
#include "win/PropertySheets.h"

// A page handle points at this.
struct PSP {
  std::vector<BYTE> copy;  // the caller's PROPSHEETPAGEW, dwSize bytes
  PROPSHEETPAGEW& page() { return *reinterpret_cast<PROPSHEETPAGEW*>(copy.data()); }
  platform::DialogTemplate dialog;
  HWND window = nullptr;
  std::wstring headerTitle;
  std::wstring headerSubtitle;
};

namespace platform {

struct PropertySheet {
  HWND window = nullptr;
  std::vector<HPROPSHEETPAGE> pages;
  int current = -1;
  DesktopImage watermark;
  DesktopImage header;
};

}  // namespace platform
