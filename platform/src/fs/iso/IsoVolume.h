// ISO 9660 mounted on a device, read-only, with Joliet names where present.
#pragma once

#include <atomic>
#include <memory>

#include "fs/FormattedVolume.h"
#include "fs/iso/IsoDirectory.h"

namespace platform {

// Thread-safe: what the volume keeps is fixed at mount. Changes fail with
// ERROR_ACCESS_DENIED. Every file and folder is FILE_ATTRIBUTE_READONLY, as
// Windows shows a CD's. A folder is read up to kMaxDirectoryBytes
// (ERROR_FILE_CORRUPT beyond), and nothing outside the volume's blocks.
class IsoVolume final : public FormattedVolume, public std::enable_shared_from_this<IsoVolume> {
 public:
  static constexpr std::uint32_t kMaxDirectoryBytes = 16 * 1024 * 1024;

  // ERROR_UNRECOGNIZED_VOLUME without an ISO 9660 primary volume descriptor.
  static DWORD mount(std::shared_ptr<BlockDevice> device, std::shared_ptr<IsoVolume>& volume);

  IsoVolume(std::shared_ptr<BlockDevice> device, std::uint32_t blocks, bool joliet, IsoRecord root,
            VolumeInformation information);

  VolumeInformation information() const override { return m_information; }
  void dismount() override { m_dismounted = true; }
  bool damaged() const override { return false; }

  DWORD stat(const VolumePath& path, FileEntry& entry) override;
  DWORD list(const VolumePath& folder, std::vector<FileEntry>& entries) override;
  DWORD openFile(const VolumePath& path, DWORD access, bool truncate, std::shared_ptr<FileObject>& file) override;
  DWORD createFile(const VolumePath& path, DWORD access, DWORD attributes, std::shared_ptr<FileObject>& file) override;
  DWORD createDirectory(const VolumePath& path) override;
  DWORD removeFile(const VolumePath& path) override;
  DWORD removeDirectory(const VolumePath& path) override;
  DWORD rename(const VolumePath& from, const VolumePath& to) override;
  DWORD setAttributes(const VolumePath& path, DWORD attributes) override;
  DWORD space(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) override;

  // The transfers of IsoFile.
  DWORD read(const IsoRecord& file, ULONGLONG offset, void* buffer, DWORD length, DWORD& done);

 private:
  // Bytes of the volume, from `offset`; all of them must lie inside it.
  DWORD readBytes(ULONGLONG offset, std::size_t length, void* buffer);
  DWORD readDirectory(const IsoRecord& folder, std::vector<IsoRecord>& records);
  DWORD locate(const VolumePath& path, IsoRecord& record);

  const std::shared_ptr<BlockDevice> m_device;
  const std::uint32_t m_blocks;
  const bool m_joliet;
  const IsoRecord m_root;
  const VolumeInformation m_information;
  std::atomic<bool> m_dismounted = false;
};

}  // namespace platform
