/*
 * Keeps one page as its raw drive image and moves it between memory and the drive through the
 * owner's access object. Changes are made in the buffer; commit stamps the type word and
 * optionally flushes. The type word and the page number together choose between the plain and the
 * protected transfer. A missing access object makes reads and flushes fail with
 * STATUS_COMMUNICATION_FAILURE.
 */
#include "storage/HAPage.h"

#include <algorithm>

#include "logger/Log.h"
#include "storage/HADataPage.h"
#include "storage/HAIndexPage.h"
#include "storage/HAPageMgr.h"

namespace vorn {

namespace {

constexpr DWORD TYPE_SIZE = 4;

// The page layer's consistency check, logged with the source "HAPage".
bool check(bool holds, const char* expression, int line) {
  // Logging does not end the operation; the caller has to act on the returned result.
  if (!holds) KavAssertFailed(expression, "HAPage", line);
  return holds;
}

}  // namespace

CHAPage::CHAPage(CHAPageMgr& owner, WORD number) : m_pOwner(&owner), m_number(number) {}

CHAPage::~CHAPage() = default;

DWORD CHAPage::getType() const {
  return static_cast<DWORD>(m_buffer[0]) | static_cast<DWORD>(m_buffer[1]) << 8 |
         static_cast<DWORD>(m_buffer[2]) << 16 | static_cast<DWORD>(m_buffer[3]) << 24;
}

STATUS CHAPage::commit(DWORD type, bool flushNow) {
  // The type word must be in the buffer before flush, which reads it back to choose the kind of
  // write.
  for (DWORD i = 0; i < TYPE_SIZE; ++i) m_buffer[i] = static_cast<BYTE>(type >> (8 * i));
  return flushNow ? flush() : STATUS_OK;
}

STATUS CHAPage::setData(DWORD type, const BYTE* src, DWORD len, bool flushNow) {
  const DWORD data_size = len;
  if (!check(data_size <= data_area_size(), "data_size <= data_area_size()", __LINE__)) return STATUS_WRONG_PARAMETERS;
  // A shorter block leaves the rest as it was: 100 bytes replace data bytes 0 to 99, and 100 to
  // 507 keep their contents.
  std::copy_n(src, len, m_buffer.begin() + TYPE_SIZE);
  return commit(type, flushNow);
}

STATUS CHAPage::read(DWORD type) {
  CHAUtils* utils = owner().getUtils();
  const bool ok = utils && (type == HA_INDEX_PAGE_TYPE && m_number == 0
                                ? utils->readProtectedPage(owner().getDeviceHandle(), m_buffer.data(), type, m_number)
                                : utils->readPage(owner().getDeviceHandle(), m_buffer.data(), type, m_number));
  VORN_LOG(LOG_DEBUG, "CHAPage::read - page %d, result %d", static_cast<int>(m_number), ok ? 1 : 0);
  return ok ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CHAPage::clear(bool flushNow) {
  static constexpr std::array<BYTE, HA_DATA_AREA_SIZE> zeros{};
  writeAt(zeros.data(), HA_DATA_AREA_SIZE, 0);
  return commit(owner().getDataPageType(), flushNow);
}

STATUS CHAPage::flush() {
  CHAUtils* utils = owner().getUtils();
  const bool ok = utils && (getType() != HA_INDEX_PAGE_TYPE && m_number != 0
                                ? utils->writePage(owner().getDeviceHandle(), m_buffer.data(), m_number)
                                : utils->writeProtectedPage(owner().getDeviceHandle(), m_buffer.data(), m_number));
  VORN_LOG(LOG_DEBUG, "CHAPage::flush - page %d, result %d", static_cast<int>(m_number), ok ? 1 : 0);
  return ok ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

BYTE* CHAPage::writeAt(const BYTE* src, DWORD len, WORD offset) {
  const DWORD size = len;
  const DWORD wOffset = offset;
  // The size is tested alone first because the 32-bit sum can wrap: 0xFFFFFFFF + 2 is 1 and would
  // pass. Size 500 at offset 8 just fits.
  if (!check(size <= data_area_size() && size + wOffset <= data_area_size(), "size + wOffset <= data_area_size()",
             __LINE__))
    return nullptr;
  std::copy_n(src, len, m_buffer.begin() + TYPE_SIZE + offset);
  return m_buffer.data() + TYPE_SIZE;
}

BYTE* CHAPage::dataAt(WORD offset) {
  const DWORD wOffset = offset;
  // Offset 508 is refused here, though writeAt accepts it with a length of 0.
  if (!check(wOffset < data_area_size(), "wOffset < data_area_size()", __LINE__)) return nullptr;
  return m_buffer.data() + TYPE_SIZE + offset;
}

std::unique_ptr<CHAPage> createHAPage(CHAPageMgr& owner, WORD number, int type) {
  switch (type) {
    case 0:
    case 1:
    case 2:
      // CHAIndex casts page 0 to the index page class without a check, so each accepted type has
      // to yield that class for number 0.
      if (number == 0) return std::make_unique<CHAIndexPage>(owner, number);
      return std::make_unique<CHADataPage>(owner, number);
    case HA_INDEX_PAGE_TYPE:
      return std::make_unique<CHAIndexPage>(owner, number);
    default:
      check(false, "false", __LINE__);
      return nullptr;
  }
}

}  // namespace vorn
