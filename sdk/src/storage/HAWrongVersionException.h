// The failures that end a hidden-area operation before its work.
#pragma once

#include "vorn/Status.h"

namespace vorn {

// The area on the drive has another format than the family expects. Carries
// the version found: 0 when no readable area was found.
class CHAWrongVersionException {
 public:
  explicit CHAWrongVersionException(int found) : m_found(found) {}
  int getFoundVersion() const { return m_found; }

 private:
  int m_found;
};

// An old-format area whose rebuild failed: carries the builder's status.
class CHARebuildFailedException {
 public:
  explicit CHARebuildFailedException(STATUS status) : m_status(status) {}
  STATUS getStatus() const { return m_status; }

 private:
  STATUS m_status;
};

}  // namespace vorn
