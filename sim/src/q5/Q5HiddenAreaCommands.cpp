// Q5 hidden-area commands (HA): 512-byte pages, plain and protected, and the
// two passwords of protected pages.
#include <algorithm>

#include "FirmwareTables.h"

namespace sim {

namespace {

// Error bits of a wrong password.
constexpr VendorStatus kWrongPassword = 2;

constexpr std::size_t kPasswordAt = 2;

// A protected command's password matches while one is set; without one
// every password is taken.
bool passes(const HiddenPassword& password, const VendorCommand& command) {
  return !password.isSet() ||
         std::equal(password.bytes.begin(), password.bytes.end(), command.params.begin() + kPasswordAt);
}

VendorStatus writeProtectedPage(VendorContext& context, VendorCommand& command) {
  if (!passes(context.firmware.hiddenWritePassword, command)) return kWrongPassword;
  return writeHiddenPage(context, command);
}

VendorStatus readProtectedPage(VendorContext& context, VendorCommand& command) {
  if (!passes(context.firmware.hiddenReadPassword, command)) return kWrongPassword;
  return readHiddenPage(context, command);
}

// Bytes 0-1 a value word, kept; 2-8 the password, seven zeros clear it.
void setPassword(HiddenPassword& password, const VendorCommand& command) {
  password.value = hiddenParamWord(command);
  std::copy_n(command.params.begin() + kPasswordAt, password.bytes.size(), password.bytes.begin());
}

VendorStatus setWritePassword(VendorContext& context, VendorCommand& command) {
  setPassword(context.firmware.hiddenWritePassword, command);
  return 0;
}

VendorStatus setReadPassword(VendorContext& context, VendorCommand& command) {
  setPassword(context.firmware.hiddenReadPassword, command);
  return 0;
}

}  // namespace

void addQ5HiddenAreaCommands(VendorTable& table) {
  table.add({0x60, "HA__Write_Page", DataRule::out(kHiddenPageSize), writeHiddenPage});
  table.add({0x61, "HA__Read_Page", DataRule::in(kHiddenPageSize), readHiddenPage});
  table.add({0x62, "HA__Write_Protected_Page", DataRule::out(kHiddenPageSize), writeProtectedPage});
  table.add({0x63, "HA__Read_Protected_Page", DataRule::in(kHiddenPageSize), readProtectedPage});
  table.add({0x64, "HA__Set_Write_Password", DataRule::none(), setWritePassword});
  table.add({0x65, "HA__Set_Read_Password", DataRule::none(), setReadPassword});
}

}  // namespace sim
