// A file opened on a FAT volume.
#pragma once

#include <memory>

#include "fs/fat/FatNode.h"
#include "platform/FileObject.h"

namespace platform {

class FatVolume;

// Transfers go to the volume, which serialises them with its other calls.
class FatFile final : public FileObject {
 public:
  FatFile(DWORD access, std::shared_ptr<FatVolume> volume, std::shared_ptr<FatNode> node);
  ~FatFile() override;

 protected:
  DWORD readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) override;
  DWORD writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) override;
  DWORD querySize(ULONGLONG& bytes) override;
  DWORD resize(ULONGLONG bytes) override;

 private:
  const std::shared_ptr<FatVolume> m_volume;
  std::shared_ptr<FatNode> m_node;
};

}  // namespace platform
