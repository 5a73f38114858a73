/*
 * Holds a growing list of domain configurations behind a pointer. Copying a container copies the
 * handles, so the elements of both share their implementations until a detaching setter separates
 * them. An index past the end yields a spare element with an error status instead of failing.
 */
#include "vorn/DomainsContainer.h"

#include <vector>

namespace vorn {

struct CDomainsContainer::CList {
  std::vector<CDomainConfiguration> domains;
  CDomainConfiguration outOfRange;

  // Rebuilt on each use so that nothing a caller wrote into the spare element shows up later.
  // There is one per container, and the next access out of range changes what an earlier reference
  // sees.
  CDomainConfiguration& resetOutOfRange() {
    outOfRange = CDomainConfiguration();
    outOfRange.setStatus(STATUS_ILLEGAL_DOMAIN_ADDRESS);
    return outOfRange;
  }
};

CDomainsContainer::CDomainsContainer() : m_pList(std::make_unique<CList>()) {}

CDomainsContainer::CDomainsContainer(const CDomainsContainer& other)
    : m_pList(std::make_unique<CList>()) {
  m_pList->domains = other.m_pList->domains;
}

CDomainsContainer& CDomainsContainer::operator=(const CDomainsContainer& other) {
  if (this != &other) m_pList->domains = other.m_pList->domains;
  return *this;
}

CDomainsContainer::~CDomainsContainer() = default;

CDomainConfiguration& CDomainsContainer::operator[](UINT index) {
  if (index < m_pList->domains.size()) return m_pList->domains[index];
  return m_pList->resetOutOfRange();
}

const CDomainConfiguration& CDomainsContainer::operator[](UINT index) const {
  if (index < m_pList->domains.size()) return m_pList->domains[index];
  // This works on a const container because constness stops at m_pList and does not reach the list
  // behind it.
  return m_pList->resetOutOfRange();
}

void CDomainsContainer::addDomain(const CDomainConfiguration& domain) { m_pList->domains.push_back(domain); }

bool CDomainsContainer::removeDomain(UINT index) {
  if (index >= m_pList->domains.size()) return false;
  m_pList->domains.erase(m_pList->domains.begin() + index);
  return true;
}

UINT CDomainsContainer::getDomainsNum() const { return static_cast<UINT>(m_pList->domains.size()); }

void CDomainsContainer::clear() { m_pList->domains.clear(); }

}  // namespace vorn
