/*
 * Brackets one hidden-area operation between taking and releasing the drive's lock, working on the
 * managers that all copies of the service share. The destructor itself calls no flush, so the
 * operation must write its changes before the transaction ends.
 */
#include "storage/CookieTransaction.h"

#include <stdexcept>

#include "core/NamedMutex.h"
#include "storage/CookieImplShared.h"
#include "storage/HAChunkMgr.h"
#include "storage/HAPageMgr.h"

namespace vorn {

CCookieTransaction::CCookieTransaction(CCookieImpl& service) : m_pService(&service) {
  CCookieImpl::Shared& shared = *service.m_pShared;
  if (shared.mutex->acquire() != 0) throw std::runtime_error("the hidden area's lock cannot be had");
  try {
    shared.pages->getDeviceHandle().openByType(0, -1);
    shared.pages->verifyVersion();
  } catch (...) {
    // The pages read by the check are not kept for the next operation.
    shared.pages->dropCache();
    // The destructor doesn't run for a constructor that throws, so the cleanup is repeated here.
    shared.pages->getDeviceHandle().close();
    shared.mutex->release();
    throw;
  }
}

CCookieTransaction::~CCookieTransaction() {
  CCookieImpl::Shared& shared = *m_pService->m_pShared;
  shared.pages->dropCache();
  shared.chunks->clearFree();
  shared.pages->getDeviceHandle().close();
  // Released last, so no other process enters while the handle is still open.
  shared.mutex->release();
}

}  // namespace vorn
