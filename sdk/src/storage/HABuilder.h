// The builder of blank hidden areas and the converter of old ones.
#pragma once

#include "vorn/Status.h"

namespace vorn {

class CHAPageMgr;

// Works on the manager's open device handle; blocks for the drive's page
// commands.
class CHABuilder {
 public:
  // Version 0 wipes (every page: zero data, the family's data-page type);
  // 2 and 3 build an empty area of that version: one free chunk over the
  // data pages. A version-3 build keeps the data pages and sets the Q5
  // page passwords. 403 for a version-3 build while the index lists
  // entries, 104 after five failed page writes with none written or without
  // room for the free chunk, 402 for a wipe with failed pages, else the
  // final flush's status.
  static STATUS buildBlankHA(int version, CHAPageMgr& mgr);
  // The stored format version: 0 when page 0 cannot be read at all, 1 when
  // it does not start with "AHA3" and 0, else its version byte.
  static int getAreaVersion(CHAPageMgr& mgr);
  // From found version F to expected E: nothing when equal; old-format (1)
  // areas and, for E = 2, unreadable (0) ones are built blank. Throws
  // CHAWrongVersionException (F) for every other pair.
  static STATUS convert(int found, int expected, CHAPageMgr& mgr);
};

}  // namespace vorn
