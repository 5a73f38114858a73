/*
 * Builds a blank hidden area and decides when an old one has to be replaced by a blank one. The
 * conversion compares the found and the expected version and either does nothing, starts a build
 * or throws. A build writes its raw pages straight to the device handle, so the manager's cache is
 * dropped first. The index and the free chunk then go through the manager, and its final flush
 * carries the free chunk to the drive.
 */
#include "storage/HABuilder.h"

#include <array>
#include <memory>

#include "commands/Q5HiddenAreaCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "storage/HAChunkPosition.h"
#include "storage/HAEmptyChunk.h"
#include "storage/HAIndex.h"
#include "storage/HAIndexPage.h"
#include "storage/HAPageMgr.h"
#include "storage/HAUtilsQ5.h"
#include "storage/HAWrongVersionException.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/PrivateExec.h"

namespace vorn {

namespace {

constexpr DWORD GIVE_UP_AFTER = 5;
constexpr std::size_t VERSION_AT = 5;

// Stores the type little-endian in the page's first four bytes; the other bytes stay as they were,
// so one buffer serves several page types.
void putType(std::array<BYTE, HA_PAGE_SIZE>& page, DWORD type) {
  for (int i = 0; i < 4; ++i) page[i] = static_cast<BYTE>(type >> (8 * i));
}

// Every page 0 .. count - 1 written plainly with `page`: 0, 402 when a
// page failed, 104 when the first five all failed.
STATUS writeEveryPage(CHAPageMgr& mgr, CHAUtils& utils, DWORD count, std::array<BYTE, HA_PAGE_SIZE>& page) {
  STATUS result = STATUS_OK;
  DWORD errors = 0;
  for (DWORD number = 0; number < count; ++number) {
    if (!utils.writePage(mgr.getDeviceHandle(), page.data(), static_cast<WORD>(number))) {
      ++errors;
      result = STATUS_OPERATION_NOT_COMPLETED;
    }
    VORN_LOG(LOG_DEBUG, "CHABuilder::buildBlankHA - write page %d, result %d", static_cast<int>(number),
             errors == 0 ? 1 : 0);
    const DWORD tried = number + 1;
    // Holds only while no page has succeeded: failures on pages 0 to 4 stop the loop at tried = 5,
    // but one success among them keeps errors below tried for good and the loop runs to the end.
    if (tried >= GIVE_UP_AFTER && errors == tried) {
      VORN_LOG(LOG_ERROR, "CHABuilder::buildBlankHA - too many errors in writing pages - convert aborted");
      return STATUS_ERROR;
    }
  }
  return result;
}

// The Q5 passwords set, then page 0 written protected: the start of a
// version-3 area. Stops at the first command that fails.
void protectArea(CHAPageMgr& mgr, std::array<BYTE, HA_PAGE_SIZE>& page) {
  const CHAPagePassword writePassword = CHAUtilsQ5::writePassword();
  const CHAPagePassword readPassword = CHAUtilsQ5::readPassword();
  // The write password is set before the protected write below presents the same one.
  CQ5HASetWritePasswordCmd setWrite(0, writePassword.data());
  if (!ExecutePrivateCommand(mgr.getDeviceHandle(), setWrite)) return;
  CQ5HASetReadPasswordCmd setRead(0, readPassword.data());
  if (!ExecutePrivateCommand(mgr.getDeviceHandle(), setRead)) return;
  CQ5HAWriteProtectedPageCmd write(0, writePassword.data(), page.data());
  ExecutePrivateCommand(mgr.getDeviceHandle(), write);
}

}  // namespace

STATUS CHABuilder::buildBlankHA(int version, CHAPageMgr& mgr) {
  std::array<BYTE, HA_PAGE_SIZE> page{};
  CVendorDeviceTraits* traits = mgr.getDevice().getTraits();
  const std::unique_ptr<CHAUtils> utils = traits ? traits->createHAUtils() : nullptr;
  if (!utils) return STATUS_ERROR;
  const DWORD count = utils->getPageCount(mgr.getDevice());
  // A version-3 build leaves the data pages as they are, so listed entries would end up under the
  // new free chunk. The test comes before the first write, which leaves a refused area unchanged.
  if (version == 3 && mgr.getIndex().getCount() > 0) return STATUS_WRONG_HIDDEN_AREA_VERSION;
  mgr.dropCache();
  if (version < 3) {
    putType(page, utils->getDataPageType());
    const STATUS status = writeEveryPage(mgr, *utils, count, page);
    // A wipe ends here with its result. For version 2 a partly failed pass (402) does not stop the
    // build; only the early abort does.
    if (status == STATUS_ERROR || version == 0) return status;
  }
  putType(page, HA_INDEX_PAGE_TYPE);
  if (version == 2) {
    utils->writePage(mgr.getDeviceHandle(), page.data(), 0);
    mgr.getIndex().store();
  } else if (version == 3) {
    if (dynamic_cast<CHAUtilsQ5*>(utils.get())) protectArea(mgr, page);
    mgr.getIndex().store();
  }
  // One free chunk over every data page.
  CHAEmptyChunk space;
  // Page 0 holds the index, so the stream starts at page 1, offset 0. The range covers just the
  // header, which is all that gets written.
  space.setPosition(std::make_shared<CHAChunkPosition>(mgr, 1, 0, CHAChunk::HEADER_SIZE));
  // With fewer than two pages there is no data page, and count - 1 below would give zero or wrap
  // around.
  if (count < 2 || !space.getPosition()->gather()) return STATUS_ERROR;
  // With 100 pages, 99 data pages of 508 bytes make one free chunk of 50292 bytes, header
  // included.
  space.set_size((count - 1) * HA_DATA_AREA_SIZE);
  if (space.writeHeader(true) != STATUS_OK) return STATUS_ERROR;
  return mgr.flushAll();
}

int CHABuilder::getAreaVersion(CHAPageMgr& mgr) {
  if (auto* index = dynamic_cast<CHAIndexPage*>(mgr.getPage(0, HA_INDEX_PAGE_TYPE))) {
    // The header begins after the four type bytes, so the version byte is byte 9 of the page.
    index->setHeader(index->bytes() + 4);
    return index->hasMagic() ? index->header()[VERSION_AT] : 1;
  }
  // Page 0 is not an index page here. If it can be had as type 0 or 1 it counts as version 1.
  return mgr.getPage(0, 0) || mgr.getPage(0, 1) ? 1 : 0;
}

STATUS CHABuilder::convert(int found, int expected, CHAPageMgr& mgr) {
  if (found == expected) return STATUS_OK;
  if (found == 1 && (expected == 2 || expected == 3)) return buildBlankHA(expected, mgr);
  if (found == 0 && expected == 2) return buildBlankHA(2, mgr);
  // Reached for instance by 3 to 2, and also by 0 to 3: an unreadable area is built blank only for
  // version 2.
  throw CHAWrongVersionException(found);
}

}  // namespace vorn
