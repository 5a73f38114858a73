/*
 * Carries out file and folder operations on a mounted FAT volume by joining three things: the
 * allocation table, folders cached by first cluster, and nodes shared by the open handles of a
 * file. Path calls lock the volume, check that it is usable, walk from the root with locate and
 * then change the parent folder. Transfers come in with a node and go through walk, which turns
 * byte ranges into runs of consecutive clusters. Helpers such as folder, nodeOf, walk and
 * storeNode rely on the caller holding the mutex. Table changes stay in memory until flushed, so
 * the order of flushes and folder writes matters.
 */
#include "fs/fat/FatVolume.h"

#include <algorithm>
#include <chrono>

#include "fs/fat/FatFile.h"
#include "platform/ShareAccess.h"
#include "win/Errors.h"
#include "win/Files.h"

namespace platform {
namespace {

// The size of a file is kept in 32 bits, in the node as in the entry.
constexpr ULONGLONG kMaxFileSize = 0xFFFFFFFFull;
constexpr DWORD kShownAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
constexpr std::size_t kZeroChunk = 256 * 1024;
constexpr std::size_t kKeptFolders = 64;

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

// Attribute bits outside kShownAttributes are dropped, and a folder reports size 0 whatever its
// entry holds.
FileEntry entryOf(const FatDirectory::Item& item) {
  FileEntry entry;
  entry.name = item.name;
  entry.attributes = item.entry.attributes & kShownAttributes;
  entry.size = item.entry.isDirectory() ? 0 : item.entry.size;
  entry.creationTime = item.entry.creation();
  entry.lastAccessTime = item.entry.lastAccess();
  entry.lastWriteTime = item.entry.lastWrite();
  return entry;
}

// Rounds up: with 4096-byte clusters, 0 bytes need 0 clusters, 4096 need 1 and 4097 need 2. The
// sum is made in 64 bits so sizes near 4 GiB do not wrap.
std::uint32_t clustersFor(std::uint64_t bytes, std::uint32_t clusterBytes) {
  return static_cast<std::uint32_t>((bytes + clusterBytes - 1) / clusterBytes);
}

}  // namespace

// The volume must be owned by a shared_ptr, because openNode calls shared_from_this. The caller's
// pointer is set only once loading has succeeded.
DWORD FatVolume::mount(std::shared_ptr<BlockDevice> device, std::shared_ptr<FatVolume>& volume) {
  FatLayout layout;
  if (const DWORD error = FatLayout::locate(*device, layout)) return error;
  auto mounted = std::make_shared<FatVolume>(std::move(device), layout);
  if (const DWORD error = mounted->load()) return error;
  volume = std::move(mounted);
  return ERROR_SUCCESS;
}

FatVolume::FatVolume(std::shared_ptr<BlockDevice> device, const FatLayout& layout)
    : m_disk(std::move(device), layout) {}

DWORD FatVolume::load() {
  if (const DWORD error = m_table.load(m_disk)) return error;
  // A root that cannot be read fails the calls that need it, not the mount.
  std::shared_ptr<FatDirectory> root;
  if (folder(rootCluster(), root) == ERROR_SUCCESS && root->label()) m_label = root->label()->name.label();
  return ERROR_SUCCESS;
}

VolumeInformation FatVolume::information() const {
  return VolumeInformation{m_disk.layout().type == FatType::Fat32 ? L"FAT32" : L"FAT", m_label,
                           m_disk.layout().serialNumber};
}

// Handles may outlive this: their nodes stay, but usable then answers ERROR_NOT_READY, and close
// no longer frees clusters on the device.
void FatVolume::dismount() {
  std::lock_guard lock(m_mutex);
  m_dismounted = true;
  m_folders.clear();
}

bool FatVolume::damaged() const {
  std::lock_guard lock(m_mutex);
  return m_disk.damaged();
}

DWORD FatVolume::usable(bool changes) const {
  if (m_dismounted) return ERROR_NOT_READY;
  if (changes && m_disk.isWriteProtected()) return ERROR_WRITE_PROTECT;
  return ERROR_SUCCESS;
}

// A node whose chain does not hold its size is refused for reading as well as writing. size asks
// the other overload, so it still reports such a file's size.
DWORD FatVolume::usable(const FatNode& node, bool changes) const {
  if (const DWORD error = usable(changes)) return error;
  return node.corrupt ? ERROR_FILE_CORRUPT : ERROR_SUCCESS;
}

// FAT12 and FAT16 keep the root outside the clusters, so it goes by 0, which is no cluster number.
std::uint32_t FatVolume::rootCluster() const {
  return m_disk.layout().type == FatType::Fat32 ? m_disk.layout().rootCluster : 0;
}

// The cache is trimmed only here, before a call has looked up a folder. Within one call a cluster
// therefore keeps giving the same FatDirectory object, which rename needs when it compares folders
// by address. A deep path may take the cache past the limit until the next call.
std::unique_lock<std::mutex> FatVolume::enter() {
  std::unique_lock lock(m_mutex);
  if (m_folders.size() > kKeptFolders) m_folders.clear();
  return lock;
}

// Only a folder that loaded is kept, so a failed read is tried again next time. The shared pointer
// keeps the folder alive for its user even after the cache drops it.
DWORD FatVolume::folder(std::uint32_t cluster, std::shared_ptr<FatDirectory>& found) {
  if (const auto kept = m_folders.find(cluster); kept != m_folders.end()) {
    found = kept->second;
    return ERROR_SUCCESS;
  }
  auto loaded = std::make_shared<FatDirectory>();
  if (const DWORD error = FatDirectory::load(m_disk, m_table, cluster, *loaded)) return error;
  found = m_folders[cluster] = std::move(loaded);
  return ERROR_SUCCESS;
}

DWORD FatVolume::locate(const VolumePath& path, std::shared_ptr<FatDirectory>& parent,
                        const FatDirectory::Item*& item) {
  item = nullptr;
  if (const DWORD error = folder(rootCluster(), parent)) return error;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const FatDirectory::Item* step = parent->find(path[i]);
    if (!step || !step->entry.isDirectory()) return ERROR_PATH_NOT_FOUND;
    // step belongs to the folder that parent lets go of here; subfolder has passed its cluster on
    // by value before that happens.
    if (const DWORD error = subfolder(*step, parent)) return error;
  }
  item = parent->find(path.back());
  return item ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD FatVolume::openFolder(const VolumePath& path, std::shared_ptr<FatDirectory>& found) {
  if (path.empty()) return folder(rootCluster(), found);
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  if (!item->entry.isDirectory()) return ERROR_PATH_NOT_FOUND;
  return subfolder(*item, found);
}

// Without this check an entry with first cluster 0 would open the root of a FAT12 or FAT16 volume,
// which goes by that number.
DWORD FatVolume::subfolder(const FatDirectory::Item& item, std::shared_ptr<FatDirectory>& found) {
  if (!m_disk.layout().isCluster(item.entry.firstCluster)) return ERROR_FILE_CORRUPT;
  return folder(item.entry.firstCluster, found);
}

DWORD FatVolume::stat(const VolumePath& path, FileEntry& entry) {
  const auto lock = enter();
  if (const DWORD error = usable(false)) return error;
  // The root has no entry of its own, so only its directory attribute is reported.
  if (path.empty()) {
    entry = FileEntry{};
    entry.attributes = FILE_ATTRIBUTE_DIRECTORY;
    return ERROR_SUCCESS;
  }
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  entry = entryOf(*item);
  return ERROR_SUCCESS;
}

DWORD FatVolume::list(const VolumePath& folder, std::vector<FileEntry>& entries) {
  const auto lock = enter();
  if (const DWORD error = usable(false)) return error;
  std::shared_ptr<FatDirectory> directory;
  if (const DWORD error = openFolder(folder, directory)) return error;
  // Cleared only once the folder is open, so an error leaves the caller's list as it was.
  entries.clear();
  for (const auto& [slot, item] : directory->items()) entries.push_back(entryOf(item));
  return ERROR_SUCCESS;
}

// Handles of one file must share one node, or each would keep its own size and first cluster. The
// map holds weak pointers keyed by folder and slot: a live node is returned, an expired one
// replaced.
std::shared_ptr<FatNode> FatVolume::nodeOf(std::uint32_t folder, const FatDirectory::Item& item) {
  std::weak_ptr<FatNode>& known = m_nodes[NodeKey{folder, item.slot}];
  if (auto node = known.lock()) return node;
  auto node = std::make_shared<FatNode>();
  node->folder = folder;
  node->slot = item.slot;
  node->firstCluster = item.entry.firstCluster;
  node->size = item.entry.size;
  // The chain must hold the size, without loops, before anything is transferred.
  const std::uint32_t needed = clustersFor(node->size, m_disk.layout().clusterBytes());
  std::vector<std::uint32_t> clusters;
  if (needed > 0)
    node->corrupt = m_table.chain(node->firstCluster, needed, clusters) != ERROR_SUCCESS || clusters.size() < needed;
  known = node;
  return node;
}

DWORD FatVolume::openNode(std::shared_ptr<FatNode> node, DWORD access, std::shared_ptr<FileObject>& file) {
  file = std::make_shared<FatFile>(access, shared_from_this(), std::move(node));
  return ERROR_SUCCESS;
}

DWORD FatVolume::openFile(const VolumePath& path, DWORD access, bool truncate, std::shared_ptr<FileObject>& file) {
  const auto lock = enter();
  // Truncating counts as a change even when the access asked for does not write.
  if (const DWORD error = usable(truncate || ShareAccess::writesData(access))) return error;
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  if (item->entry.isDirectory()) return ERROR_ACCESS_DENIED;
  auto node = nodeOf(parent->cluster(), *item);
  // The cut goes through the shared node, so handles already open on the file see size 0 as well.
  if (truncate) {
    if (const DWORD error = usable(*node, true)) return error;
    if (const DWORD error = setSize(*node, 0)) return error;
  }
  return openNode(std::move(node), access, file);
}

DWORD FatVolume::createFile(const VolumePath& path, DWORD access, DWORD attributes,
                            std::shared_ptr<FileObject>& file) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  const DWORD found = locate(path, parent, item);
  if (found == ERROR_SUCCESS) return ERROR_FILE_EXISTS;
  // Only a missing last name leaves room for a new file; a missing folder or a device error is
  // passed on.
  if (found != ERROR_FILE_NOT_FOUND) return found;
  FatDirent entry;
  entry.attributes = static_cast<std::uint8_t>(attributes & FatDirent::kStoredAttributes);
  entry.stampCreation(now());
  FatDirectory::Item added;
  if (const DWORD error = parent->add(m_disk, m_table, path.back(), entry, std::nullopt, added)) return error;
  return openNode(nodeOf(parent->cluster(), added), access, file);
}

DWORD FatVolume::createDirectory(const VolumePath& path) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  const DWORD found = locate(path, parent, item);
  if (found == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
  if (found != ERROR_FILE_NOT_FOUND) return found;

  const FatLayout& layout = m_disk.layout();
  const bool fat32 = layout.type == FatType::Fat32;
  std::vector<std::uint32_t> taken;
  if (const DWORD error = m_table.allocate(1, 0, taken)) return error;
  const std::uint32_t cluster = taken.front();
  // A folder cached earlier under this cluster number would otherwise be served in place of the
  // new one.
  m_folders.erase(cluster);
  FatDirent self;
  self.attributes = FatDirent::kDirectory;
  self.firstCluster = cluster;
  self.stampCreation(now());
  // The whole cluster is zeroed because a zero first byte in an entry ends a FAT folder; old data
  // behind the two dot entries would read as files.
  std::vector<std::uint8_t> content(layout.clusterBytes(), 0);
  FatDirent dot = self, dotDot = self;
  dot.name = FatShortName::of(".", "");
  dotDot.name = FatShortName::of("..", "");
  // By FAT convention ".." holds 0 when the parent is the root, even on FAT32 where the root has a
  // cluster number.
  dotDot.firstCluster = parent->cluster() == rootCluster() ? 0 : parent->cluster();
  dot.encode(&content[0], fat32);
  dotDot.encode(&content[FatDirent::kBytes], fat32);

  // Content first, then the table, then the entry in the parent: the folder becomes reachable only
  // once its cluster is written and marked as used.
  DWORD error = m_disk.writeRun(cluster, 0, content.size(), content.data());
  if (!error) error = m_table.flush(m_disk);
  FatDirectory::Item added;
  if (!error) error = parent->add(m_disk, m_table, path.back(), self, std::nullopt, added);
  // Gives the cluster back; the caller gets the error that stopped the work, not the result of
  // this flush.
  if (error) {
    m_table.release(cluster);
    m_table.flush(m_disk);
  }
  return error;
}

// Called after the entry has left its folder. The node's key is dropped at once, since a new file
// may take the slot. If handles are still open, the clusters stay theirs until close frees them;
// otherwise the chain is freed now, and the caller flushes the table.
void FatVolume::releaseEntry(std::uint32_t folder, const FatDirectory::Item& item) {
  const auto known = m_nodes.find(NodeKey{folder, item.slot});
  if (known != m_nodes.end()) {
    auto node = known->second.lock();
    m_nodes.erase(known);
    if (node) {
      node->removed = true;
      return;
    }
  }
  if (item.entry.firstCluster) m_table.release(item.entry.firstCluster);
}

DWORD FatVolume::removeFile(const VolumePath& path) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  if (item->entry.isDirectory()) return ERROR_ACCESS_DENIED;
  // item points into the folder that remove is about to change, so a copy serves the steps after
  // it.
  const FatDirectory::Item removed = *item;
  if (const DWORD error = parent->remove(m_disk, removed)) return error;
  releaseEntry(parent->cluster(), removed);
  return m_table.flush(m_disk);
}

DWORD FatVolume::removeDirectory(const VolumePath& path) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  std::shared_ptr<FatDirectory> parent, removing;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  if (!item->entry.isDirectory()) return ERROR_DIRECTORY;
  if (const DWORD error = subfolder(*item, removing)) return error;
  if (!removing->isEmpty()) return ERROR_DIR_NOT_EMPTY;
  const FatDirectory::Item removed = *item;
  if (const DWORD error = parent->remove(m_disk, removed)) return error;
  // The cached folder must go with its cluster, which the table may hand out again for something
  // else.
  m_folders.erase(removed.entry.firstCluster);
  releaseEntry(parent->cluster(), removed);
  return m_table.flush(m_disk);
}

DWORD FatVolume::rename(const VolumePath& from, const VolumePath& to) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  std::shared_ptr<FatDirectory> sourceFolder, targetFolder;
  const FatDirectory::Item* found = nullptr;
  if (const DWORD error = locate(from, sourceFolder, found)) return error;
  // Copied because the changes to the folders below could leave found pointing at nothing valid.
  const FatDirectory::Item moving = *found;
  const DWORD opened = openFolder(VolumePath(to.begin(), to.end() - 1), targetFolder);
  // The last name of the target's folder path is missing, which for the rename as a whole is a
  // path that does not exist.
  if (opened) return opened == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : opened;
  FatDirectory& source = *sourceFolder;
  FatDirectory& target = *targetFolder;
  const bool sameFolder = &target == &source;

  const FatDirectory::Item* existing = target.find(to.back());
  // The new name can find the moving entry itself, as when both paths are equal; that entry must
  // not be deleted as a file being replaced. Another file of that name is removed first, a folder
  // never is.
  if (existing && !(sameFolder && existing->slot == moving.slot)) {
    if (existing->entry.isDirectory()) return ERROR_ACCESS_DENIED;
    const FatDirectory::Item replaced = *existing;
    if (const DWORD error = target.remove(m_disk, replaced)) return error;
    releaseEntry(target.cluster(), replaced);
  }
  FatDirectory::Item added;
  const auto replacing = sameFolder ? std::optional<std::size_t>(moving.slot) : std::nullopt;
  // The new entry is written before the old one goes, so a failure here leaves the moving file
  // under its old name. For a moment both entries name the same chain.
  if (const DWORD error = target.add(m_disk, m_table, to.back(), moving.entry, replacing, added)) return error;
  if (const DWORD error = source.remove(m_disk, moving)) return error;

  // The ".." entry of a folder names its parent, so it is out of date after a move to another
  // folder but not after a rename in place. The cached folder itself stays valid, as its own
  // cluster does not change.
  if (moving.entry.isDirectory() && !sameFolder) {
    std::shared_ptr<FatDirectory> moved;
    if (const DWORD error = subfolder(moving, moved)) return error;
    if (const DWORD error = moved->setParent(m_disk, target.cluster())) return error;
  }
  // Open handles follow the file: the node gets its new folder and slot, so storeNode updates the
  // new entry, and the new key lets a later open find this node and not make a second.
  const auto known = m_nodes.find(NodeKey{source.cluster(), moving.slot});
  if (known != m_nodes.end()) {
    auto node = known->second.lock();
    m_nodes.erase(known);
    if (node) {
      node->folder = target.cluster();
      node->slot = added.slot;
      m_nodes[NodeKey{node->folder, node->slot}] = node;
    }
  }
  return m_table.flush(m_disk);
}

DWORD FatVolume::setAttributes(const VolumePath& path, DWORD attributes) {
  const auto lock = enter();
  if (const DWORD error = usable(true)) return error;
  if (path.empty()) return ERROR_ACCESS_DENIED;
  std::shared_ptr<FatDirectory> parent;
  const FatDirectory::Item* item = nullptr;
  if (const DWORD error = locate(path, parent, item)) return error;
  const auto stored = static_cast<std::uint8_t>(attributes & FatDirent::kStoredAttributes);
  return parent->change(m_disk, item->slot, [&](FatDirent& entry) {
    // The directory bit comes from the entry and not the caller, so a file cannot become a folder
    // or the reverse.
    entry.attributes = static_cast<std::uint8_t>(stored | (entry.attributes & FatDirent::kDirectory));
  });
}

DWORD FatVolume::space(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  const auto lock = enter();
  if (const DWORD error = usable(false)) return error;
  const FatLayout& layout = m_disk.layout();
  // Widened before multiplying: 2,000,000 clusters of 4096 bytes are 8,192,000,000 bytes, more
  // than 32 bits hold.
  total = ULONGLONG{layout.clusterCount} * layout.clusterBytes();
  free = availableToCaller = ULONGLONG{m_table.freeClusters()} * layout.clusterBytes();
  return ERROR_SUCCESS;
}

// Links only lead forward, so the cursor helps only when it is at or before the index. With the
// cursor at 10, index 12 takes two steps, while index 9 starts again from the first cluster and
// takes nine. cursorCluster 0 means there is no cursor.
DWORD FatVolume::clusterAt(FatNode& node, std::uint32_t index, std::uint32_t& cluster) {
  if (index >= m_disk.layout().clusterCount) return ERROR_FILE_CORRUPT;
  std::uint32_t at = node.firstCluster, step = 0;
  if (node.cursorCluster && node.cursorIndex <= index) {
    at = node.cursorCluster;
    step = node.cursorIndex;
  }
  if (!m_disk.layout().isCluster(at)) return ERROR_FILE_CORRUPT;
  for (; step < index; ++step) {
    if (const DWORD error = m_table.next(at, at)) return error;
    if (at == 0) return ERROR_FILE_CORRUPT;  // the chain is shorter than the size
  }
  node.cursorIndex = index;
  node.cursorCluster = at;
  cluster = at;
  return ERROR_SUCCESS;
}

// Calls the action once for each run, with its first cluster, the byte offset in it and a length
// that may span several clusters. With 4096-byte clusters and the chain 10, 11, 12, 20, offset
// 6000 and length 10000 give (11, 1904, 6288) and then (20, 0, 3712). The chain must already cover
// the range.
DWORD FatVolume::walk(FatNode& node, std::uint32_t offset, std::uint32_t length, const RunAction& action) {
  const std::uint32_t clusterBytes = m_disk.layout().clusterBytes();
  std::uint32_t index = offset / clusterBytes;
  std::size_t within = offset % clusterBytes;
  std::size_t remaining = length;
  std::uint32_t cluster = 0;
  if (const DWORD error = clusterAt(node, index, cluster)) return error;
  while (remaining > 0) {
    // The run of consecutive clusters from here, as one transfer.
    std::uint32_t last = cluster, lastIndex = index;
    std::size_t span = clusterBytes - within;
    while (span < remaining) {
      std::uint32_t following = 0;
      if (const DWORD error = m_table.next(last, following)) return error;
      // The end of the chain reads as 0 and so ends the run too; if bytes remain after this run,
      // the check below reports the chain as corrupt.
      if (following != last + 1) break;
      last = following;
      ++lastIndex;
      span += clusterBytes;
    }
    const std::size_t chunk = std::min(span, remaining);
    if (const DWORD error = action(cluster, within, chunk)) return error;
    // Left on the run's last cluster, so a sequential transfer goes on from there without walking
    // the chain again.
    node.cursorIndex = lastIndex;
    node.cursorCluster = last;
    remaining -= chunk;
    if (remaining == 0) break;
    if (const DWORD error = m_table.next(last, cluster)) return error;
    if (cluster == 0) return ERROR_FILE_CORRUPT;
    index = lastIndex + 1;
    within = 0;
  }
  return ERROR_SUCCESS;
}

DWORD FatVolume::zero(FatNode& node, std::uint32_t offset, std::uint32_t length) {
  const std::vector<std::uint8_t> zeros(std::min<std::size_t>(length, kZeroChunk));
  return walk(node, offset, length, [&](std::uint32_t first, std::size_t at, std::size_t count) {
    DWORD error = ERROR_SUCCESS;
    // A run may be longer than the buffer: 600 KiB goes out as 256, 256 and 88 KiB.
    for (std::size_t done = 0; !error && done < count; done += zeros.size())
      error = m_disk.writeRun(first, at + done, std::min(zeros.size(), count - done), zeros.data());
    return error;
  });
}

// Grows only the chain, in memory: node.size stays as it is, and the table reaches the disk with
// storeNode. From 5000 to 9000 bytes with 4096-byte clusters, two clusters become three and one is
// allocated.
DWORD FatVolume::extend(FatNode& node, std::uint32_t bytes) {
  const std::uint32_t clusterBytes = m_disk.layout().clusterBytes();
  const std::uint32_t need = clustersFor(bytes, clusterBytes), have = clustersFor(node.size, clusterBytes);
  if (need <= have) return ERROR_SUCCESS;
  std::uint32_t last = 0;
  if (have > 0) {
    // Besides finding the end, this puts the cursor on the last cluster that stays, so it cannot
    // be left in the tail released below.
    if (const DWORD error = clusterAt(node, have - 1, last)) return error;
    // Clusters past the size belong to nothing: drop them before growing.
    std::uint32_t following = 0;
    if (const DWORD error = m_table.next(last, following)) return error;
    // Such a tail arises when a write has extended the chain and its transfer then fails, since
    // the size is not raised.
    if (following) {
      m_table.release(following);
      m_table.terminate(last);
    }
  } else if (node.firstCluster) {
    m_table.release(node.firstCluster);
    node.firstCluster = 0;
    node.cursorCluster = 0;
  }
  std::vector<std::uint32_t> taken;
  if (const DWORD error = m_table.allocate(need - have, last, taken)) return error;
  if (have == 0) node.firstCluster = taken.front();
  return ERROR_SUCCESS;
}

DWORD FatVolume::storeNode(FatNode& node) {
  // The table goes out before the entry, so after growth the entry on disk does not name clusters
  // the table still shows as free.
  if (const DWORD error = m_table.flush(m_disk)) return error;
  // The entry of a removed file is gone and its slot may hold another file by now, so nothing may
  // be written there.
  if (node.removed) return ERROR_SUCCESS;
  std::shared_ptr<FatDirectory> parent;
  if (const DWORD error = folder(node.folder, parent)) return error;
  return parent->change(m_disk, node.slot, [&](FatDirent& entry) {
    entry.firstCluster = node.firstCluster;
    entry.size = node.size;
    entry.attributes |= FILE_ATTRIBUTE_ARCHIVE;
    entry.stampWrite(now());
  });
}

// New bytes read as zeros, and the size is raised only after they are written. Shrinking frees the
// clusters behind the last one kept, or the whole chain at size 0; in both cases storeNode then
// saves the result.
DWORD FatVolume::setSize(FatNode& node, std::uint32_t bytes) {
  if (bytes > node.size) {
    if (const DWORD error = extend(node, bytes)) return error;
    if (const DWORD error = zero(node, node.size, bytes - node.size)) return error;
  } else {
    const std::uint32_t keep = clustersFor(bytes, m_disk.layout().clusterBytes());
    if (keep == 0) {
      if (node.firstCluster) m_table.release(node.firstCluster);
      node.firstCluster = 0;
    } else {
      std::uint32_t last = 0, following = 0;
      if (const DWORD error = clusterAt(node, keep - 1, last)) return error;
      if (const DWORD error = m_table.next(last, following)) return error;
      if (following) {
        m_table.release(following);
        m_table.terminate(last);
      }
    }
    // The cursor may stand on a cluster just freed, so the next transfer starts from the first
    // cluster.
    node.cursorCluster = 0;
  }
  node.size = bytes;
  return storeNode(node);
}

DWORD FatVolume::read(FatNode& node, ULONGLONG offset, void* buffer, DWORD length, DWORD& done) {
  const auto lock = enter();
  done = 0;
  if (const DWORD error = usable(node, false)) return error;
  // Reading at or past the end succeeds with nothing done. Otherwise the length is cut to what is
  // left: at offset 4000 of a 5000-byte file, a request for 4096 bytes gives 1000.
  if (offset >= node.size) return ERROR_SUCCESS;
  const auto count = static_cast<std::uint32_t>(std::min<ULONGLONG>(length, node.size - offset));
  auto* out = static_cast<std::uint8_t*>(buffer);
  const DWORD error = walk(node, static_cast<std::uint32_t>(offset), count,
                           [&](std::uint32_t first, std::size_t within, std::size_t bytes) {
                             const DWORD failed = m_disk.readRun(first, within, bytes, out);
                             out += bytes;
                             return failed;
                           });
  if (error) return error;
  // Set only when the whole range was read; after an error done stays 0, though part of the buffer
  // may be filled.
  done = count;
  return ERROR_SUCCESS;
}

DWORD FatVolume::write(FatNode& node, ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) {
  const auto lock = enter();
  done = 0;
  if (const DWORD error = usable(node, true)) return error;
  if (offset + length > kMaxFileSize) return ERROR_DISK_FULL;
  const auto at = static_cast<std::uint32_t>(offset);
  const std::uint32_t end = at + length;
  if (end > node.size) {
    if (const DWORD error = extend(node, end)) return error;
    // A write beyond the end leaves a gap that must not show old disk contents: with size 1000 and
    // offset 5000, bytes 1000 to 4999 are zeroed first.
    if (at > node.size) {
      if (const DWORD error = zero(node, node.size, at - node.size)) return error;
    }
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const DWORD error = walk(node, at, length, [&](std::uint32_t first, std::size_t within, std::size_t count) {
    const DWORD failed = m_disk.writeRun(first, within, count, in);
    in += count;
    return failed;
  });
  if (error) return error;
  // Raised only after the data is on its clusters, so a failed transfer leaves the old size. The
  // larger value is taken because a write inside the file must not shorten it.
  node.size = std::max(node.size, end);
  if (const DWORD error = storeNode(node)) return error;
  done = length;
  return ERROR_SUCCESS;
}

DWORD FatVolume::size(FatNode& node, ULONGLONG& bytes) {
  const auto lock = enter();
  if (const DWORD error = usable(false)) return error;
  bytes = node.size;
  return ERROR_SUCCESS;
}

DWORD FatVolume::resize(FatNode& node, ULONGLONG bytes) {
  const auto lock = enter();
  if (const DWORD error = usable(node, true)) return error;
  // Checked before the cast below, which would otherwise cut a larger size down to its low 32
  // bits.
  if (bytes > kMaxFileSize) return ERROR_DISK_FULL;
  return setSize(node, static_cast<std::uint32_t>(bytes));
}

// The last handle must move its reference in: a copy it kept would make the count 2, and the node
// would count as still open. nodeOf takes new references under the same lock, so a count of 1
// cannot grow meanwhile.
void FatVolume::close(std::shared_ptr<FatNode> node) {
  std::lock_guard lock(m_mutex);
  if (node.use_count() != 1) return;
  const auto known = m_nodes.find(NodeKey{node->folder, node->slot});
  // After a removal the slot may belong to a newer file with its own node. The two owner_before
  // tests hold only if the key still refers to this node, so the other's key is left alone.
  if (known != m_nodes.end() && !known->second.owner_before(node) && !node.owner_before(known->second))
    m_nodes.erase(known);
  // This is where the clusters of a file deleted while open are freed, as releaseEntry left them
  // for the last handle.
  if (node->removed && !m_dismounted && node->firstCluster) {
    m_table.release(node->firstCluster);
    m_table.flush(m_disk);
  }
}

}  // namespace platform
