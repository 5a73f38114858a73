// A data page of the hidden area (numbers 1 and up).
#pragma once

#include "storage/HAPage.h"

namespace vorn {

// Carries the chunk stream. A commit without `flushNow` only marks the page
// modified in its manager, which writes it when it flushes.
class CHADataPage : public CHAPage {
 public:
  using CHAPage::CHAPage;
  ~CHADataPage() override;

  STATUS commit(DWORD type, bool flushNow) override;
};

}  // namespace vorn
