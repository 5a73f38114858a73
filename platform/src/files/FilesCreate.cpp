// CreateFileW: files and folders on volumes, and devices.
#include "files/FilesCommon.h"
#include "platform/HandleTable.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

// Checks the arguments, resolves the name, and lets either the device list or the volume create
// the FileObject, which the handle table then takes over.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  // The dispositions are consecutive numbers from CREATE_NEW to TRUNCATE_EXISTING, so two
  // comparisons cover them. Delete-on-close is refused rather than ignored.
  if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING ||
      (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) ||
      (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE))
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  ResolvedPath resolved;
  if (const DWORD error = files::names().resolve(files::text(lpFileName), resolved))
    return fail(error, INVALID_HANDLE_VALUE);

  std::shared_ptr<FileObject> object;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  if (resolved.kind == ResolvedPath::Kind::Device) {
    DeviceOpenRequest request;
    request.name = resolved.device;
    request.access = dwDesiredAccess;
    request.share = dwShareMode;
    request.disposition = dwCreationDisposition;
    request.flagsAndAttributes = dwFlagsAndAttributes;
    object = files::names().devices().open(request, error);
  } else {
    FileOpenRequest request;
    request.access = dwDesiredAccess;
    request.share = dwShareMode;
    request.disposition = dwCreationDisposition;
    // The parameter mixes attributes with FILE_FLAG_ bits; the attributes lie in the low 16 bits.
    request.attributes = dwFlagsAndAttributes & 0xFFFF;
    // As in Windows, a folder can be opened only when the caller passes
    // FILE_FLAG_BACKUP_SEMANTICS.
    request.allowDirectory = dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS;
    request.trailingSeparator = resolved.trailingSeparator;
    error = resolved.volume->open(resolved.components, request, object, existed);
  }
  // A null object without an error code still has to fail, hence the general error.
  if (error || !object) return fail(error ? error : ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);
  HANDLE handle = HandleTable::instance().insert(std::move(object));
  // Set last, after the insert, because callers read it even on success to learn whether the file
  // was already there. Devices leave existed false.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}
