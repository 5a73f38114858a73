/*
 * Converts the numbers of an RSA key between Crypto++ integers and bytes. Both blob functions walk
 * the same slot table, so reading and writing agree on the layout. The exponents and the modulus
 * have no slot, so importBlob leaves them as they were.
 */
#include "crypto/RsaKeyComponents.h"

#include <cstring>

#include "crypto/NumberBytes.h"

namespace vorn {

namespace {

// The blob's slots in their order.
constexpr CRsaKeyComponents::Index BLOB_ORDER[] = {CRsaKeyComponents::P, CRsaKeyComponents::Q,
                                                   CRsaKeyComponents::U, CRsaKeyComponents::DP,
                                                   CRsaKeyComponents::DQ};

}  // namespace

void CRsaKeyComponents::importComponent(Index index, const BYTE* bytes, DWORD size) {
  m_components[index] = DecodeNumber(bytes, size);
}

bool CRsaKeyComponents::exportComponent(Index index, CByteBuffer& view) const {
  const CryptoPP::Integer& value = m_components[index];
  const DWORD count = value.ByteCount();
  if (count > view.size() || !EncodeNumber(value, view.data(), count)) return false;
  view.setSize(count);
  return true;
}

void CRsaKeyComponents::importBlob(const BYTE* blob) {
  // The slot number times 32 is the offset: U stands third, so it is slot 2 and lies at offset 64.
  for (DWORD slot = 0; slot < std::size(BLOB_ORDER); ++slot)
    importComponent(BLOB_ORDER[slot], blob + slot * BLOB_SLOT_SIZE, BLOB_SLOT_SIZE);
}

bool CRsaKeyComponents::exportBlob(BYTE* blob) const {
  std::memset(blob, 0, BLOB_SIZE);
  for (DWORD slot = 0; slot < std::size(BLOB_ORDER); ++slot) {
    if (!EncodeNumber(m_components[BLOB_ORDER[slot]], blob + slot * BLOB_SLOT_SIZE, BLOB_SLOT_SIZE)) {
      // Slots before the failing one already hold key parts, so the whole blob is cleared.
      std::memset(blob, 0, BLOB_SIZE);
      return false;
    }
  }
  return true;
}

}  // namespace vorn
