/*
 * Turns opens of a volume's device names into handles and answers the control codes sent to them.
 * The opener checks rights, reserves the share mode in the Volume and wraps the result in a
 * VolumeHandle, whose destructor gives the open back. SCSI pass-through goes straight to the unit,
 * while the other controls pass through the VolumeManager, which can fail them beforehand and logs
 * their outcome.
 */
#include "storage/VolumeHandle.h"

#include <cstring>

#include "io/ScsiCommands.h"
#include "io/ScsiPassThrough.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/VolumeManager.h"
#include "win/Errors.h"
#include "win/ScsiPassThrough.h"

namespace platform {
namespace {

// The geometry the class drivers give media that report none: disks 255
// heads of 63 sectors, CDs 64 of 32.
constexpr DWORD kDiskHeads = 255, kDiskSectorsPerTrack = 63;
constexpr DWORD kCdHeads = 64, kCdSectorsPerTrack = 32;

bool hasDataAccess(DWORD access) { return ShareAccess::readsData(access) || ShareAccess::writesData(access); }

}  // namespace

DeviceOpener VolumeHandle::opener(std::shared_ptr<Volume> volume) {
  return [volume](const DeviceOpenRequest& request, DWORD& error) -> std::shared_ptr<FileObject> {
    if (ShareAccess::writesData(request.access) && !Machine::instance().profile().administrator) {
      error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    ShareAccess::Reservation reservation;
    // A successful open() has already counted a data handle, which only the handle's destructor
    // takes off again, so the handle is created right after it.
    if ((error = volume->open(request.access, request.share, reservation))) return nullptr;
    auto handle = std::make_shared<VolumeHandle>(volume, request.access);
    handle->holdShare(std::move(reservation));
    return handle;
  };
}

VolumeHandle::VolumeHandle(std::shared_ptr<Volume> volume, DWORD access)
    : DeviceObject(access), m_volume(std::move(volume)) {}

// Passing `this` also ends a lock taken through this handle, since the handle's address is the
// lock's owner.
VolumeHandle::~VolumeHandle() { m_volume->close(access(), this); }

DWORD VolumeHandle::control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) {
  returned = 0;
  if (!m_volume->present()) return ERROR_DEVICE_NOT_CONNECTED;
  // Returns before the manager is asked, so pass-through requests are neither failed through
  // failControl() nor recorded.
  if (code == IOCTL_SCSI_PASS_THROUGH || code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
    return scsiPassThrough(code, m_volume->target(), m_volume->identity().lun, input, output, returned);
  VolumeManager& volumes = Machine::instance().volumes();
  const DWORD failure = volumes.controlFailure(m_volume->letter(), code);
  // A failure set for this letter and code replaces the control: it does not run, and `returned`
  // stays 0. The result is recorded either way.
  const DWORD error = failure != ERROR_SUCCESS ? failure : volumeControl(code, output, returned);
  volumes.record({code, m_volume->letter(), m_volume->name(), error});
  return error;
}

DWORD VolumeHandle::volumeControl(DWORD code, std::span<BYTE> output, DWORD& returned) {
  switch (code) {
    case FSCTL_LOCK_VOLUME: {
      if (!hasDataAccess(access())) return ERROR_ACCESS_DENIED;
      const std::wstring current = Machine::instance().files().currentDirectory();
      // The first character of the current directory serves as the drive; 0 stands for no
      // directory.
      return m_volume->lock(this, current.empty() ? 0 : current[0]);
    }
    case FSCTL_UNLOCK_VOLUME:
      return m_volume->unlock(this);
    case FSCTL_DISMOUNT_VOLUME:
      if (!hasDataAccess(access())) return ERROR_ACCESS_DENIED;
      m_volume->dismount();
      return ERROR_SUCCESS;
    // Only sets the medium flag; the block device and file system take notice at the next enter().
    case IOCTL_DISK_UPDATE_PROPERTIES:
      m_volume->mediumChanged();
      return ERROR_SUCCESS;
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
      return geometry(output, returned);
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD VolumeHandle::geometry(std::span<BYTE> output, DWORD& returned) {
  if (output.size() < sizeof(DISK_GEOMETRY)) return ERROR_INSUFFICIENT_BUFFER;
  std::uint64_t blocks = 0;
  std::uint32_t blockSize = 0;
  bool changed = false;
  const DWORD error = scsi::readCapacity(m_volume->target(), m_volume->identity().lun, blocks, blockSize, changed);
  // Handled before the error return, so a medium change reported along with a failed read is not
  // lost.
  if (changed) m_volume->mediumChanged();
  if (error) return error;
  const bool cd = m_volume->identity().media.kind == StorageKind::Cd;
  DISK_GEOMETRY geometry{};
  geometry.MediaType = RemovableMedia;
  geometry.TracksPerCylinder = cd ? kCdHeads : kDiskHeads;
  geometry.SectorsPerTrack = cd ? kCdSectorsPerTrack : kDiskSectorsPerTrack;
  geometry.BytesPerSector = blockSize;
  // The division rounds down, leaving out a last partial cylinder. A disk of 1,000,000 blocks has
  // 1,000,000 / (255 * 63) = 62 cylinders, which cover 996,030 blocks; a CD's cylinder is 64 * 32
  // = 2048 blocks.
  geometry.Cylinders.QuadPart = static_cast<LONGLONG>(blocks / (geometry.TracksPerCylinder * geometry.SectorsPerTrack));
  std::memcpy(output.data(), &geometry, sizeof geometry);
  returned = sizeof geometry;
  return ERROR_SUCCESS;
}

}  // namespace platform
