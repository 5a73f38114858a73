// Dialogs from templates in a program's memory.
#include "resources/DialogTemplateBytes.h"
#include "resources/MemoryBlocks.h"
#include "ui/DialogFactory.h"
#include "win/Errors.h"

// Parses the template into a local value and hands createDialog a pointer to it, which is enough
// because the dialog is fully built before the call returns.
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  // The caller gives no length, so the bytes available at the pointer bound the parse; null or 0
  // bytes ends in ERROR_INVALID_PARAMETER.
  const std::size_t size = lpTemplate ? platform::MemoryBlocks::instance().available(lpTemplate) : 0;
  const auto dialog =
      size ? platform::parseDialogTemplate({reinterpret_cast<const BYTE*>(lpTemplate), size}) : std::nullopt;
  if (!dialog) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  platform::DialogRequest request;
  request.instance = hInstance;
  request.dialog = &*dialog;
  request.parent = hWndParent;
  request.procedure = lpDialogFunc;
  request.parameter = dwInitParam;
  return platform::createDialog(request);
}
