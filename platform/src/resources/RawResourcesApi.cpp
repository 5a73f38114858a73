// Resources as raw bytes (FindResourceW and the calls after it) and fixed
// global memory.
#include <map>
#include <mutex>

#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "resources/DialogTemplateBytes.h"
#include "resources/MemoryBlocks.h"
#include "ui/DialogFactory.h"
#include "win/Errors.h"
#include "win/Resources.h"

// The handle is the address of the template's bytes. Every successful call builds a new copy and
// keeps it for the life of the process.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (lpType != RT_DIALOG) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const auto dialog = platform::findDialogTemplate(hModule, lpName);
  if (!dialog) return nullptr;
  auto bytes = std::make_shared<const std::vector<BYTE>>(platform::dialogTemplateBytes(*dialog));
  return static_cast<HRSRC>(platform::MemoryBlocks::instance().keep(std::move(bytes)));
}

// Loading only checks that the handle is the start of a kept resource; handle, loaded resource and
// locked pointer are all the same address.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  if (!hResInfo || !platform::MemoryBlocks::instance().resourceSize(hResInfo)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  return hResInfo;
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  return static_cast<DWORD>(hResInfo ? platform::MemoryBlocks::instance().resourceSize(hResInfo) : 0);
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  return platform::MemoryBlocks::instance().allocate(dwBytes, (uFlags & GMEM_ZEROINIT) != 0);
}

// Null means success, and freeing null succeeds too. A handle that is not a live global block,
// such as a resource's, is returned with the error set.
HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem || platform::MemoryBlocks::instance().free(hMem)) return nullptr;
  SetLastError(ERROR_INVALID_HANDLE);
  return hMem;
}
