// A file opened on an ISO 9660 volume.
#pragma once

#include <memory>

#include "fs/iso/IsoDirectory.h"
#include "platform/FileObject.h"

namespace platform {

// Declares the read-only file object that IsoVolume::openFile hands out; it carries its own copy
// of the directory record, so reads need no new path lookup.
class IsoVolume;

class IsoFile final : public FileObject {
 public:
  IsoFile(DWORD access, std::shared_ptr<IsoVolume> volume, IsoRecord record);

 protected:
  DWORD readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) override;
  DWORD writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) override;
  DWORD querySize(ULONGLONG& bytes) override;
  DWORD resize(ULONGLONG bytes) override;

 private:
  // Shared ownership keeps the volume alive while a file is open.
  const std::shared_ptr<IsoVolume> m_volume;
  const IsoRecord m_record;
};

}  // namespace platform
