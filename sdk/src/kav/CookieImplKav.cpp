/*
 * Keeps and checks caller tokens in the drive's hidden area. A token is enciphered under the
 * drive's serial, stored as a whole-page chunk under its id, and later found by that id,
 * deciphered and compared. Writing, verifying and deleting each run as one inTransaction callback,
 * which supplies the page and chunk managers; the firmware gate sits in front of writing and
 * verifying only.
 */
#include "kav/CookieImplKav.h"

#include <algorithm>

#include "core/UFDImpl.h"
#include "kav/EncTokenCipher.h"
#include "kav/DriveFirmware.h"
#include "logger/Log.h"
#include "storage/HAChunkMgr.h"
#include "storage/HAEncCookie.h"
#include "storage/HAIndex.h"
#include "storage/HAPageMgr.h"
#include "storage/HAUtils.h"

namespace vorn::kav {

namespace {

const CVersion kTokenFirmware(L"3.0");

}  // namespace

std::unique_ptr<CKAVAPI> CCookieImplKav::clone() const { return std::make_unique<CCookieImplKav>(*this); }

// Written as not less than, so firmware 3.0 itself passes.
bool CCookieImplKav::tokensSupported() const { return !(DriveFirmware(getDevice()) < kTokenFirmware); }

STATUS CCookieImplKav::writeEncToken(const BYTE* token, DWORD id) {
  if (!tokensSupported()) return STATUS_NOT_SUPPORTED;
  return doWriteEncToken(token, id);
}

STATUS CCookieImplKav::verifyEncToken(const BYTE* token, DWORD id) {
  if (!tokensSupported()) return STATUS_NOT_SUPPORTED;
  return doVerifyEncToken(token, id);
}

STATUS CCookieImplKav::doWriteEncToken(const BYTE* token, DWORD id) {
  kav_assert(token);
  if (!token) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const CEncTokenCipher::Token stored = CEncTokenCipher(pages.getDevice().getSerial()).seal(token);
    CHAEncCookie item(stored.data(), id);
    std::unique_ptr<CHAChunk> none;
    return chunks.store(none, item, CHAChunkMgr::WHOLE_PAGE);
  });
}

STATUS CCookieImplKav::doVerifyEncToken(const BYTE* token, DWORD id) {
  kav_assert(token);
  if (!token) return STATUS_WRONG_PARAMETERS;
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const std::unique_ptr<CHAChunk> found =
        chunks.find(CHAEncCookie(id), CHAChunk::HA_CHUNKID_ACTIVE, CHAChunkMgr::WHOLE_PAGE);
    if (!found) return STATUS_DATA_NOT_FOUND;
    const CHAEncCookie::Export stored = static_cast<const CHAEncCookie&>(*found).exportToken();
    // The serial must be the one used for sealing, since it is the cipher's only parameter besides
    // the data.
    const CEncTokenCipher::Token plain = CEncTokenCipher(pages.getDevice().getSerial()).open(stored.data());
    // Bytes past the ciphered part do not count: a token that differs only in its last byte still
    // matches.
    const bool same = std::equal(plain.begin(), plain.begin() + CEncTokenCipher::CIPHERED_SIZE, token);
    return same ? STATUS_OK : STATUS_AUTHENTICATION_FAILURE;
  });
}

STATUS CCookieImplKav::delEncToken(DWORD id) {
  return inTransaction([&](CHAPageMgr& pages, CHAChunkMgr& chunks) {
    const std::unique_ptr<CHAChunk> found =
        chunks.find(CHAEncCookie(id), CHAChunk::HA_CHUNKID_ACTIVE, CHAChunkMgr::WHOLE_PAGE);
    // An id with no token is not an error; the flush alone then decides the result. When one is
    // found, the header is written before the index changes, so a failed header write leaves the
    // page listed under its id.
    if (found) {
      CHAEmptyChunk space = CHAEmptyChunk::from(*found);
      space.set_size(HA_DATA_AREA_SIZE);
      // The page stays listed, under id 0, for the next token.
      if (space.writeHeader(true) == STATUS_OK) pages.getIndex().setEntry(0, id, true);
    }
    return flush();
  });
}

}  // namespace vorn::kav
