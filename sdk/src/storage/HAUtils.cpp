/*
 * Turns each page request into one command object built around the caller's buffer and runs it on
 * the open handle, so the command's outcome is the method's result. Protected requests take the
 * plain path, and the page count follows from the firmware version alone.
 */
#include "storage/HAUtils.h"

#include "commands/KAVHiddenPageCommands.h"
#include "core/UFDImpl.h"
#include "transport/PrivateExec.h"
#include "vorn/Version.h"

namespace vorn {

namespace {

constexpr int KAV_FORMAT_VERSION = 2;

}  // namespace

CHAUtils::~CHAUtils() = default;

DWORD CHAUtils::getDataPageType() const { return KAV_DATA_PAGE_TYPE; }

bool CHAUtils::writePage(CDeviceHandle& handle, BYTE* page, WORD number) {
  CKAVWriteHiddenPageCommand command(number, page);
  return ExecutePrivateCommand(handle, command);
}

bool CHAUtils::readPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number) {
  CKAVReadHiddenPageCommand command(number, type, page);
  return ExecutePrivateCommand(handle, command);
}

bool CHAUtils::writeProtectedPage(CDeviceHandle& handle, BYTE* page, WORD number) {
  // The qualified call bypasses virtual dispatch: a derived class that overrides only writePage
  // still gets this family's command here.
  return CHAUtils::writePage(handle, page, number);
}

bool CHAUtils::readProtectedPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number) {
  return CHAUtils::readPage(handle, page, type, number);
}

DWORD CHAUtils::getPageCount(CUFDImpl& device) {
  const CVersion firmware = device.getFirmwareVersion();
  // The bounds are exclusive: firmware 3.0 itself gives 31 and 4.3 gives 250.
  if (firmware < CVersion(L"3.0")) return 15;
  if (firmware < CVersion(L"4.3")) return 31;
  return 250;
}

int CHAUtils::getFormatVersion(CUFDImpl&) { return KAV_FORMAT_VERSION; }

}  // namespace vorn
