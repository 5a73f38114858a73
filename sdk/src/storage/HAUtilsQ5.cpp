/*
 * Moves plain pages with one pair of commands and protected pages with another, whose 7-byte
 * password is fetched for each call and wiped when the call ends. Page count and format version
 * come from a service object that is created on the first such question and kept for later ones;
 * page transfers do not touch it.
 */
#include "storage/HAUtilsQ5.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commands/Q5HiddenAreaCommands.h"
#include "core/SDKSettings.h"
#include "transport/PrivateExec.h"

namespace vorn {

namespace {

// The service record's fields: the page count (16 bits), a spare byte.
constexpr DWORD FIELDS_LENGTH = 3;

constexpr char BUILT_IN_WRITE_PASSWORD[] = "QBHAWPW";
constexpr char BUILT_IN_READ_PASSWORD[] = "QBHARPW";

CHAPagePassword passwordOf(const wchar_t* setting, const char (&builtIn)[CHAPagePassword::SIZE + 1]) {
  std::optional<std::string> stored = CSDKSettings::asciiValue(setting, CHAPagePassword::SIZE);
  if (!stored) return CHAPagePassword(builtIn);
  char text[CHAPagePassword::SIZE + 1] = {};
  // Copies exactly 7 characters, so it relies on asciiValue returning a string of the length it
  // was asked for.
  std::copy_n(stored->begin(), CHAPagePassword::SIZE, text);
  // The string and the array are wiped by hand, because only the password object clears itself
  // when it is destroyed.
  explicit_bzero(stored->data(), stored->size());
  CHAPagePassword password(text);
  explicit_bzero(text, sizeof text);
  return password;
}

}  // namespace

// Leaves out the terminating zero. The array reference fixes the length at compile time, so a
// literal of another size does not compile.
CHAPagePassword::CHAPagePassword(const char (&text)[SIZE + 1]) { std::copy_n(text, SIZE, m_bytes.begin()); }

CHAPagePassword::~CHAPagePassword() { explicit_bzero(m_bytes.data(), m_bytes.size()); }

CHAUtilsQ5::CHAUtilsQ5() = default;

CHAUtilsQ5::~CHAUtilsQ5() = default;

CHAPagePassword CHAUtilsQ5::writePassword() { return passwordOf(L"HAWritePassword", BUILT_IN_WRITE_PASSWORD); }

CHAPagePassword CHAUtilsQ5::readPassword() { return passwordOf(L"HAReadPassword", BUILT_IN_READ_PASSWORD); }

DWORD CHAUtilsQ5::getDataPageType() const { return Q5_DATA_PAGE_TYPE; }

bool CHAUtilsQ5::writePage(CDeviceHandle& handle, BYTE* page, WORD number) {
  CQ5HAWritePageCmd command(number, page);
  return ExecutePrivateCommand(handle, command);
}

bool CHAUtilsQ5::readPage(CDeviceHandle& handle, BYTE* page, DWORD type, WORD number) {
  CQ5HAReadPageCmd command(number, type, page);
  return ExecutePrivateCommand(handle, command);
}

bool CHAUtilsQ5::writeProtectedPage(CDeviceHandle& handle, BYTE* page, WORD number) {
  const CHAPagePassword password = writePassword();
  CQ5HAWriteProtectedPageCmd command(number, password.data(), page);
  return ExecutePrivateCommand(handle, command);
}

bool CHAUtilsQ5::readProtectedPage(CDeviceHandle& handle, BYTE* page, DWORD, WORD number) {
  const CHAPagePassword password = readPassword();
  // Unlike the plain read, this command is not given the caller's buffer: its reply is copied only
  // after success, so a failed read leaves `page` as it was.
  CQ5HAReadProtectedPageCmd command(number, password.data());
  if (!ExecutePrivateCommand(handle, command)) return false;
  const BYTE* reply = command.getPage();
  if (!reply) return false;
  std::copy_n(reply, HA_PAGE_SIZE, page);
  return true;
}

DWORD CHAUtilsQ5::getPageCount(CUFDImpl& device) {
  CHASrv& srv = service(device);
  std::vector<BYTE> fields(FIELDS_LENGTH);
  DWORD length = 0;
  STATUS status = srv.getServiceRootSpecificFields(fields.data(), FIELDS_LENGTH, length);
  // Asked once more for a record of another length: a drive that keeps
  // changing it is not followed.
  if (status == STATUS_OK && length != FIELDS_LENGTH && length != 0) {
    fields.assign(length, 0);
    DWORD again = 0;
    status = srv.getServiceRootSpecificFields(fields.data(), length, again);
    // Only bytes that both the reply and the buffer hold may be used: after a first length of 5
    // and a second of 8, length stays 5 and the accesses below remain inside the vector.
    length = std::min(again, length);
  }
  srv.getServiceVersion(m_serviceVersion);
  if (status != STATUS_OK || length < 2) return 0;
  // Low byte first: 0x40, 0x01 is 320, so 319 is returned. A count of 0 is caught below, where
  // subtracting one would wrap.
  const WORD count = static_cast<WORD>(fields[0] | fields[1] << 8);
  m_spare = length > 2 ? fields[2] : 0;
  return count > 1 ? count - 1u : 0u;
}

int CHAUtilsQ5::getFormatVersion(CUFDImpl& device) {
  WORD version = 0;
  if (service(device).getServiceVersion(version) != STATUS_OK) version = 0;
  m_serviceVersion = version;
  if (version <= 2) return 2;
  if (version == 3) return 3;
  return 0;
}

CHAUtilsQ5::CHASrv& CHAUtilsQ5::service(CUFDImpl& device) {
  // The service stays bound to the device of the first call, so one access object must serve one
  // drive only.
  if (!m_pService) m_pService = std::make_unique<CHASrv>(device);
  return *m_pService;
}

}  // namespace vorn
