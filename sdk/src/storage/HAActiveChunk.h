// The base of items that own a whole hidden-area page.
#pragma once

#include "storage/HAChunk.h"

namespace vorn {

class CHAPageMgr;

// A chunk of type 0 placed on a page that the index lists with its id.
class CHAActiveChunk : public CHAChunk {
 public:
  CHAActiveChunk() : CHAChunk(HA_CHUNKID_ACTIVE) {}

  virtual bool isWholePage() const { return true; }
  virtual STATUS readWholePage(CHAPageMgr& mgr, WORD page) = 0;
  virtual STATUS writeWholePage(CHAPageMgr& mgr, WORD page, bool flushNow) = 0;
  virtual DWORD getId() const = 0;
};

}  // namespace vorn
