// What every copy of one cookie service shares.
#pragma once

#include <memory>

#include "core/NamedMutex.h"
#include "storage/CookieImpl.h"
#include "storage/HAChunkMgr.h"
#include "storage/HAPageMgr.h"

namespace vorn {

// Destroyed in reverse order: the chunk manager before the page manager it
// works on.
struct CCookieImpl::Shared {
  std::unique_ptr<CNamedMutex> mutex;
  std::unique_ptr<CHAPageMgr> pages;
  std::unique_ptr<CHAChunkMgr> chunks;
};

}  // namespace vorn
