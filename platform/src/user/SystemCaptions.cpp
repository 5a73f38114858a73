/*
 * Chooses a caption in German or English and builds, on each request, a fresh resource table that
 * carries it. The pop-ups and both tables draw on the same function, so a change of wording
 * reaches them together.
 */
#include "user/SystemCaptions.h"

#include "win/Dialogs.h"
#include "win/User.h"

namespace platform {
namespace {

constexpr WORD kGerman = 0x07;  // primary language

}  // namespace

std::wstring systemCaption(SystemCaption caption, WORD language) {
  // The low ten bits hold the primary language, so regional variants count too: 0x0407 and 0x0C07
  // both give 0x07.
  const bool german = (language & 0x3FF) == kGerman;
  switch (caption) {
    case SystemCaption::UnsafeRemoval:
      return german ? L"Unsicheres Entfernen des Ger\u00e4ts" : L"Unsafe Removal of Device";
    case SystemCaption::ShellPrompt:
      return german ? L"Wechseldatentr\u00e4ger" : L"Removable Disk";
    case SystemCaption::NewHardware:
      return german ? L"Assistent f\u00fcr das Suchen neuer Hardware" : L"Found New Hardware Wizard";
  }
  // Reached only by a value outside the enumeration, which gets an empty caption.
  return {};
}

std::shared_ptr<const ResourceTable> hotplugResources(WORD language) {
  auto table = std::make_shared<ResourceTable>();
  DialogTemplate dialog;
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
  dialog.cx = 250;
  dialog.cy = 90;
  dialog.caption = systemCaption(SystemCaption::UnsafeRemoval, language);
  table->addDialog(language, kUnsafeRemovalDialog, std::move(dialog));
  return table;
}

std::shared_ptr<const ResourceTable> shellResources(WORD language) {
  auto table = std::make_shared<ResourceTable>();
  table->addString(language, kShellPromptString, systemCaption(SystemCaption::ShellPrompt, language));
  return table;
}

}  // namespace platform
