// The facade of a drive's hidden-area entries.
#pragma once

#include <windows.h>

#include "vorn/Service.h"

namespace vorn::q5 {

// Entries are named by an application (section) and an entry name; both are
// stored as UTF-8, and a name that is no valid UTF-16 answers
// STATUS_INTERNAL_ERROR before anything else.
class CCookie : public CService {
 public:
  static constexpr WORD SERVICE_TYPE = 8;

  CCookie();
  explicit CCookie(CUFDImpl* device);

  STATUS readHiddenInt(LPCWSTR application, LPCWSTR entry, int& value) const;
  // `length`: the buffer's size in, the entry's length out.
  STATUS readHiddenBinary(LPCWSTR application, LPCWSTR entry, BYTE* buffer, DWORD& length) const;
  STATUS writeHiddenBinary(LPCWSTR application, LPCWSTR entry, const BYTE* data, DWORD length) const;
  STATUS delHiddenEntry(LPCWSTR application, LPCWSTR entry) const;
};

}  // namespace vorn::q5
