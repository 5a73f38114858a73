// The volume paths of a drive, each with its drive type.
#pragma once

#include <memory>

#include <windows.h>

namespace vorn {

// A value: copies are independent. Not thread-safe.
class CPathInfoVector {
 public:
  CPathInfoVector();
  CPathInfoVector(const CPathInfoVector& other);
  CPathInfoVector& operator=(const CPathInfoVector& other);
  virtual ~CPathInfoVector();

  // Appends a path with its drive type (1 removable, 2 CD-ROM, 0 other); a
  // null path is ignored.
  void addPath(LPCWSTR path, DWORD type);
  UINT getPathsNum() const;
  // Null, respectively 0, for an index at or beyond the end.
  LPCWSTR getPath(UINT index) const;
  DWORD getPathType(UINT index) const;

 private:
  struct CEntries;
  std::unique_ptr<CEntries> m_vector;
};

}  // namespace vorn
