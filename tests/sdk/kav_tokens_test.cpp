// The older family's encrypted tokens held against openssl: the stored form
// under the serial number's key, and the token item's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "CryptoTestSupport.h"
#include "kav/EncTokenCipher.h"
#include "storage/HAEncCookie.h"

namespace {

using cryptotest::Bytes;
using cryptotest::toHex;
using vorn::kav::CEncTokenCipher;

// Checks both directions: seal must match what openssl makes of the first three 16-byte blocks,
// and open must give those 48 bytes back. Bytes from 48 on are lost, since the stored form holds
// zeros there.
TEST(EncTokenCipher, StoredFormIsTheFirst48BytesUnderTheSerialThen15Zeros) {
  cryptotest::Workdir dir;
  std::mt19937 engine(40);
  const struct {
    const wchar_t* serial;
    // Shows how a serial becomes a key: one byte a character, filled with zeros or cut at 16.
    // "KAV42" gives 10 hex digits and 22 zeros, 32 in all; "XYZW" at the end of the last serial
    // drops out.
    std::string key;  // the 16 key bytes as hex
  } cases[] = {
      {L"0123456789ABCDEF", toHex(reinterpret_cast<const unsigned char*>("0123456789ABCDEF"), 16)},
      {L"KAV42", toHex(reinterpret_cast<const unsigned char*>("KAV42"), 5) + std::string(22, '0')},
      {L"0123456789ABCDEFXYZW", toHex(reinterpret_cast<const unsigned char*>("0123456789ABCDEF"), 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes token = cryptotest::randomBytes(engine, CEncTokenCipher::TOKEN_SIZE);
    // With -nopad openssl takes whole blocks only, so the input stops at 48 bytes.
    dir.write("plain", Bytes(token.begin(), token.begin() + 48));
    ASSERT_EQ(dir.openssl("enc -aes-128-ecb -nopad -K " + c.key + " -in plain -out cipher"), 0);
    Bytes expected = dir.read("cipher");
    ASSERT_EQ(expected.size(), 48u);
    expected.resize(CEncTokenCipher::TOKEN_SIZE, 0);

    const CEncTokenCipher cipher(c.serial);
    const CEncTokenCipher::Token stored = cipher.seal(token.data());
    EXPECT_EQ(toHex(stored.data(), stored.size()), toHex(expected));

    const CEncTokenCipher::Token opened = cipher.open(stored.data());
    EXPECT_TRUE(std::equal(token.begin(), token.begin() + 48, opened.begin()));
    EXPECT_TRUE(std::all_of(opened.begin() + 48, opened.end(), [](BYTE b) { return b == 0; }));
  }
}

TEST(EncTokenItem, ExportsTheTokenAndAClosingZero) {
  Bytes token(vorn::CHAEncCookie::TOKEN_SIZE);
  // Bytes count up from 0xA0, so a shifted or swapped byte would show in the comparison below.
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<unsigned char>(0xA0 + i);
  const vorn::CHAEncCookie item(token.data(), 7);
  const vorn::CHAEncCookie::Export exported = item.exportToken();
  EXPECT_EQ(item.getId(), 7u);
  EXPECT_TRUE(std::equal(token.begin(), token.end(), exported.begin()));
  EXPECT_EQ(exported[63], 0);

  // An item built from an id alone exports zeros.
  const vorn::CHAEncCookie idOnly(9);
  const vorn::CHAEncCookie::Export zeros = idOnly.exportToken();
  EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](BYTE b) { return b == 0; }));
  EXPECT_EQ(idOnly.getSize(), 508u);
  EXPECT_EQ(idOnly.get_type(), vorn::CHAChunk::HA_CHUNKID_ACTIVE);
}

}  // namespace
