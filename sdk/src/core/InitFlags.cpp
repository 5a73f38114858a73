/*
 * Keeps the flags in one atomic word that is read and replaced whole, without a lock.
 */
#include "core/InitFlags.h"

#include <atomic>

namespace vorn {
namespace {

std::atomic<DWORD> storedFlags{0};

}  // namespace

DWORD StoredInitFlags() { return storedFlags.load(); }

void StoreInitFlags(DWORD flags) { storedFlags.store(flags); }

}  // namespace vorn
