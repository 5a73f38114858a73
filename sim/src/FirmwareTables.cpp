#include "FirmwareTables.h"

namespace sim {

namespace {

VendorTable buildQ5() {
  VendorTable table;
  addQ5AuxCommands(table);
  addQ5CdCommands(table);
  return table;
}

VendorTable buildKav() {
  VendorTable table;
  addKavInfoCommands(table);
  addKavReconnectCommands(table);
  return table;
}

}  // namespace

const VendorTable* vendorTableFor(Family family) {
  static const VendorTable q5 = buildQ5();
  static const VendorTable kav = buildKav();
  switch (family) {
    case Family::Q5:
      return &q5;
    case Family::Kav:
      return &kav;
    case Family::Other:
      break;
  }
  return nullptr;
}

}  // namespace sim
