// _wfopen: C streams on machine paths. The open follows the volume's rules;
// the stream then works on a host descriptor of the opened file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "files/FilesCommon.h"
#include "platform/HostFolderFileSystem.h"
#include "win/Files.h"

using namespace platform;

namespace {

struct StreamMode {
  DWORD access = 0;
  DWORD disposition = 0;
  const char* host = nullptr;  // the mode of the host stream
};

// The first character picks the kind of open; "+", "b" and "t" may follow in any order, so "rb+"
// and "r+b" are equal. Anything else, such as a ",ccs=" suffix, is refused. "b" and "t" are not
// passed on to the host mode.
bool parseMode(std::wstring_view text, StreamMode& mode) {
  if (text.empty()) return false;
  bool plus = false;
  for (wchar_t c : text.substr(1)) {
    if (c == L'+')
      plus = true;
    else if (c != L'b' && c != L't')
      return false;
  }
  switch (text[0]) {
    case L'r':
      mode = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, OPEN_EXISTING, plus ? "r+" : "r"};
      return true;
    case L'w':
      // CREATE_ALWAYS has to empty the file during the volume's open, because fdopen does not
      // truncate, even with "w".
      mode = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, CREATE_ALWAYS, plus ? "w+" : "w"};
      return true;
    case L'a':
      mode = {plus ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, OPEN_ALWAYS, plus ? "a+" : "a"};
      return true;
    default:
      return false;
  }
}

// Errors without a case of their own end up as EIO.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
      return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EIO;
  }
}

}  // namespace

// Failures are reported through errno. The volume's open comes first, so its rules can refuse the
// file before any host stream exists.
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
  StreamMode parsed;
  if (!filename || !mode || !parseMode(files::text(mode), parsed)) {
    errno = EINVAL;
    return nullptr;
  }
  ResolvedPath resolved;
  DWORD error = files::resolveFile(filename, resolved);
  std::shared_ptr<FileObject> file;
  if (!error) {
    FileOpenRequest request;
    request.access = parsed.access;
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    request.disposition = parsed.disposition;
    request.trailingSeparator = resolved.trailingSeparator;
    bool existed = false;
    error = resolved.volume->open(resolved.components, request, file, existed);
  }
  if (error) {
    errno = errnoOf(error);
    return nullptr;
  }
  // The stream gets a descriptor of its own, because file is a local reference that is dropped
  // when this function returns.
  const int descriptor = HostFolderFileSystem::duplicateDescriptor(*file);
  if (descriptor < 0) {
    errno = EACCES;
    return nullptr;
  }
  FILE* stream = ::fdopen(descriptor, parsed.host);
  // fdopen takes over the descriptor only when it succeeds. After a failure it still belongs to
  // this function and would leak if not closed.
  if (!stream) ::close(descriptor);
  return stream;
}
