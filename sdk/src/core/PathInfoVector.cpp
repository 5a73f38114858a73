/*
 * Keeps a list of paths, each with a type number, behind a pointer to a private structure. Copying
 * duplicates the entries, so two lists share nothing; a null path is not added, and an index past
 * the end yields null or 0.
 */
#include "vorn/PathInfoVector.h"

#include <string>
#include <vector>

namespace vorn {

struct CPathInfoVector::CEntries {
  struct CEntry {
    std::wstring path;
    DWORD type;
  };
  std::vector<CEntry> entries;
};

CPathInfoVector::CPathInfoVector() : m_vector(std::make_unique<CEntries>()) {}

CPathInfoVector::CPathInfoVector(const CPathInfoVector& other)
    : m_vector(std::make_unique<CEntries>(*other.m_vector)) {}

CPathInfoVector& CPathInfoVector::operator=(const CPathInfoVector& other) {
  if (this != &other) *m_vector = *other.m_vector;
  return *this;
}

CPathInfoVector::~CPathInfoVector() = default;

void CPathInfoVector::addPath(LPCWSTR path, DWORD type) {
  if (path) m_vector->entries.push_back({path, type});
}

UINT CPathInfoVector::getPathsNum() const { return static_cast<UINT>(m_vector->entries.size()); }

LPCWSTR CPathInfoVector::getPath(UINT index) const {
  // The pointer belongs to the entry: a later addPath() may move the strings, and assignment or
  // destruction ends them, so callers copy what they keep.
  return index < m_vector->entries.size() ? m_vector->entries[index].path.c_str() : nullptr;
}

DWORD CPathInfoVector::getPathType(UINT index) const {
  return index < m_vector->entries.size() ? m_vector->entries[index].type : 0;
}

}  // namespace vorn
