/*
 * Delays a data page's write: after the base commit, a commit without flush registers the page as
 * dirty with its manager.
 */
#include "storage/HADataPage.h"

#include "storage/HAPageMgr.h"

namespace vorn {

CHADataPage::~CHADataPage() = default;

STATUS CHADataPage::commit(DWORD type, bool flushNow) {
  const STATUS status = CHAPage::commit(type, flushNow);
  if (!flushNow) owner().markDirty(getNumber());
  return status;
}

}  // namespace vorn
