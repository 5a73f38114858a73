// FAT12, FAT16 and FAT32 mounted on a device, read and written.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "fs/fat/FatDirectory.h"
#include "fs/fat/FatDisk.h"
#include "fs/fat/FatNode.h"
#include "fs/fat/FatTable.h"
#include "fs/FormattedVolume.h"

namespace platform {

// Thread-safe: one lock serialises the entry calls and the files' transfers
// (it is taken inside a file object's lock and inside the share lock, and
// nothing is taken inside it). Every change is written through before the
// call returns: data, folder entries, each FAT copy, FSInfo. Files are at
// most 4 GiB - 1 bytes (ERROR_DISK_FULL beyond); a write-protected device
// refuses changes with ERROR_WRITE_PROTECT.
class FatVolume final : public FormattedVolume, public std::enable_shared_from_this<FatVolume> {
 public:
  // ERROR_UNRECOGNIZED_VOLUME when the device holds no FAT volume.
  static DWORD mount(std::shared_ptr<BlockDevice> device, std::shared_ptr<FatVolume>& volume);

  FatVolume(std::shared_ptr<BlockDevice> device, const FatLayout& layout);

  VolumeInformation information() const override;
  void dismount() override;
  bool damaged() const override;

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

  // The transfers of FatFile.
  DWORD read(FatNode& node, ULONGLONG offset, void* buffer, DWORD length, DWORD& done);
  DWORD write(FatNode& node, ULONGLONG offset, const void* buffer, DWORD length, DWORD& done);
  DWORD size(FatNode& node, ULONGLONG& bytes);
  DWORD resize(FatNode& node, ULONGLONG bytes);
  // The last handle of a file closes.
  void close(std::shared_ptr<FatNode> node);

 private:
  using NodeKey = std::pair<std::uint32_t, std::size_t>;
  // Transfers the bytes of one run of consecutive clusters: from `first`,
  // `offset` into the run, `length` bytes.
  using RunAction = std::function<DWORD(std::uint32_t first, std::size_t offset, std::size_t length)>;

  // Takes the lock, first dropping kept folders beyond the bound (never
  // during a call, so that each folder has one copy while a call runs).
  std::unique_lock<std::mutex> enter();
  DWORD load();
  DWORD usable(bool changes) const;
  DWORD usable(const FatNode& node, bool changes) const;
  std::uint32_t rootCluster() const;
  // The folder whose entries start at `cluster`, read once and then kept
  // (changes go through the kept copy).
  DWORD folder(std::uint32_t cluster, std::shared_ptr<FatDirectory>& found);
  // The folder holding the path's last component, and that entry (null when
  // it is missing: ERROR_FILE_NOT_FOUND). The root has no parent: not for it.
  DWORD locate(const VolumePath& path, std::shared_ptr<FatDirectory>& parent, const FatDirectory::Item*& item);
  // The folder an entry names.
  DWORD subfolder(const FatDirectory::Item& item, std::shared_ptr<FatDirectory>& found);
  // The folder the path names (the root for an empty path).
  DWORD openFolder(const VolumePath& path, std::shared_ptr<FatDirectory>& folder);
  std::shared_ptr<FatNode> nodeOf(std::uint32_t folder, const FatDirectory::Item& item);
  DWORD openNode(std::shared_ptr<FatNode> node, DWORD access, std::shared_ptr<FileObject>& file);
  // Frees a removed entry's clusters, or leaves them to its open node.
  void releaseEntry(std::uint32_t folder, const FatDirectory::Item& item);

  DWORD clusterAt(FatNode& node, std::uint32_t index, std::uint32_t& cluster);
  // Walks the file's clusters over [offset, offset + length), which are allocated.
  DWORD walk(FatNode& node, std::uint32_t offset, std::uint32_t length, const RunAction& action);
  DWORD zero(FatNode& node, std::uint32_t offset, std::uint32_t length);
  DWORD setSize(FatNode& node, std::uint32_t bytes);
  // Allocates the clusters a size of `bytes` needs; the size stays.
  DWORD extend(FatNode& node, std::uint32_t bytes);
  DWORD storeNode(FatNode& node);

  mutable std::mutex m_mutex;
  FatDisk m_disk;
  FatTable m_table;
  std::wstring m_label;
  bool m_dismounted = false;
  std::map<NodeKey, std::weak_ptr<FatNode>> m_nodes;
  std::map<std::uint32_t, std::shared_ptr<FatDirectory>> m_folders;  // by first cluster
};

}  // namespace platform
