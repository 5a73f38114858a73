#include "crypto/Rijndeal.h"

#include <bit>
#include <cstring>

#include "logger/Log.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

namespace {

// Words hold four bytes in memory order: byte 0 in the low eight bits.

constexpr BYTE Times2(BYTE b) { return static_cast<BYTE>((b << 1) ^ ((b & 0x80) ? 0x1B : 0)); }

constexpr BYTE Multiply(BYTE a, BYTE b) {
  BYTE product = 0;
  for (; b != 0; b >>= 1, a = Times2(a))
    if (b & 1) product ^= a;
  return product;
}

constexpr DWORD Pack(BYTE b0, BYTE b1, BYTE b2, BYTE b3) {
  return DWORD{b0} | (DWORD{b1} << 8) | (DWORD{b2} << 16) | (DWORD{b3} << 24);
}

constexpr BYTE ByteOf(DWORD word, unsigned index) { return static_cast<BYTE>(word >> (8 * index)); }

struct Tables {
  BYTE sbox[256];
  BYTE inverseSbox[256];
  // SubBytes and MixColumns of a byte in row 0 (rotate by 8 bits per row for the others).
  DWORD forward[256];
  // InvSubBytes and InvMixColumns, the same way.
  DWORD inverse[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  // Walk the field by powers of 3: p = 3^i, q = 3^-i, the S-box of p is the affine map of q.
  BYTE p = 1, q = 1;
  do {
    p = static_cast<BYTE>(p ^ Times2(p));
    q = static_cast<BYTE>(q ^ (q << 1));
    q = static_cast<BYTE>(q ^ (q << 2));
    q = static_cast<BYTE>(q ^ (q << 4));
    if (q & 0x80) q ^= 0x09;
    const BYTE affine = static_cast<BYTE>(q ^ std::rotl(q, 1) ^ std::rotl(q, 2) ^ std::rotl(q, 3) ^ std::rotl(q, 4));
    t.sbox[p] = static_cast<BYTE>(affine ^ 0x63);
  } while (p != 1);
  t.sbox[0] = 0x63;
  for (unsigned i = 0; i < 256; ++i) t.inverseSbox[t.sbox[i]] = static_cast<BYTE>(i);
  for (unsigned i = 0; i < 256; ++i) {
    const BYTE s = t.sbox[i];
    t.forward[i] = Pack(Times2(s), s, s, static_cast<BYTE>(Times2(s) ^ s));
    const BYTE v = t.inverseSbox[i];
    t.inverse[i] = Pack(Multiply(v, 0x0E), Multiply(v, 0x09), Multiply(v, 0x0D), Multiply(v, 0x0B));
  }
  return t;
}

constexpr Tables TABLES = MakeTables();
static_assert(TABLES.sbox[0x00] == 0x63 && TABLES.sbox[0x53] == 0xED && TABLES.inverseSbox[0x63] == 0x00);

DWORD Load(const BYTE* bytes) { return Pack(bytes[0], bytes[1], bytes[2], bytes[3]); }

void Store(DWORD word, BYTE* bytes) {
  for (unsigned i = 0; i < 4; ++i) bytes[i] = ByteOf(word, i);
}

DWORD SubWord(DWORD word) {
  return Pack(TABLES.sbox[ByteOf(word, 0)], TABLES.sbox[ByteOf(word, 1)], TABLES.sbox[ByteOf(word, 2)],
              TABLES.sbox[ByteOf(word, 3)]);
}

// One column of a full round: row r of the column comes from column + r (forward)
// or column - r (inverse) of the state, `step` being +1 or -1 mod 4.
DWORD RoundColumn(const DWORD (&table)[256], const DWORD* state, unsigned column, unsigned step) {
  return table[ByteOf(state[column], 0)] ^ std::rotl(table[ByteOf(state[(column + step) % 4], 1)], 8) ^
         std::rotl(table[ByteOf(state[(column + 2 * step) % 4], 2)], 16) ^
         std::rotl(table[ByteOf(state[(column + 3 * step) % 4], 3)], 24);
}

// The last round's column: S-box only.
DWORD FinalColumn(const BYTE (&box)[256], const DWORD* state, unsigned column, unsigned step) {
  return Pack(box[ByteOf(state[column], 0)], box[ByteOf(state[(column + step) % 4], 1)],
              box[ByteOf(state[(column + 2 * step) % 4], 2)], box[ByteOf(state[(column + 3 * step) % 4], 3)]);
}

constexpr unsigned FORWARD = 1;
constexpr unsigned BACKWARD = 3;

// The rounds of the cipher or of the equivalent inverse cipher on one block; the
// nine middle round keys start at `middleKeys` and follow `keyStride` words apart.
void Rounds(const DWORD (&table)[256], const BYTE (&box)[256], unsigned step, const DWORD* firstKey,
            const DWORD* middleKeys, int keyStride, const DWORD* lastKey, const BYTE* in, BYTE* out) {
  TSecureArray<DWORD, 4> state, next;
  for (unsigned c = 0; c < 4; ++c) state[c] = Load(in + 4 * c) ^ firstKey[c];
  for (int round = 0; round < 9; ++round) {
    const DWORD* key = middleKeys + round * keyStride;
    for (unsigned c = 0; c < 4; ++c) next[c] = RoundColumn(table, state.data(), c, step) ^ key[c];
    state = next;
  }
  for (unsigned c = 0; c < 4; ++c) Store(FinalColumn(box, state.data(), c, step) ^ lastKey[c], out + 4 * c);
}

}  // namespace

CRijndeal::CRijndeal(const BYTE* key) {
  kav_assert(key != nullptr);
  if (key == nullptr) return;
  for (unsigned i = 0; i < 4; ++i) m_encryptKeys[i] = Load(key + 4 * i);
  BYTE roundConstant = 1;
  for (unsigned i = 4; i < SCHEDULE_WORDS; ++i) {
    DWORD temp = m_encryptKeys[i - 1];
    if (i % 4 == 0) {
      temp = SubWord(std::rotr(temp, 8)) ^ roundConstant;
      roundConstant = Times2(roundConstant);
    }
    m_encryptKeys[i] = m_encryptKeys[i - 4] ^ temp;
  }
  for (unsigned i = 0; i < 4; ++i) m_decryptKeys[i] = m_encryptKeys[i];
  // InvMixColumns of a word: the inverse table undoes the S-box it starts with.
  for (unsigned i = 4; i < 4 * ROUNDS; ++i) {
    const DWORD w = m_encryptKeys[i];
    m_decryptKeys[i] = TABLES.inverse[TABLES.sbox[ByteOf(w, 0)]] ^
                       std::rotl(TABLES.inverse[TABLES.sbox[ByteOf(w, 1)]], 8) ^
                       std::rotl(TABLES.inverse[TABLES.sbox[ByteOf(w, 2)]], 16) ^
                       std::rotl(TABLES.inverse[TABLES.sbox[ByteOf(w, 3)]], 24);
  }
  m_keyed = true;
}

CRijndeal::~CRijndeal() {
  SecureWipe(m_encryptKeys.data(), sizeof(m_encryptKeys));
  SecureWipe(m_decryptKeys.data(), sizeof(m_decryptKeys));
}

template <void (CRijndeal::*Block)(const BYTE*, BYTE*) const>
void CRijndeal::process(const BYTE* in, BYTE* out, DWORD size) const {
  kav_assert(size%16 == 0);
  if (!m_keyed) return;
  for (DWORD at = 0; size - at >= BLOCK_SIZE; at += BLOCK_SIZE) (this->*Block)(in + at, out + at);
}

void CRijndeal::encrypt(const BYTE* in, BYTE* out, DWORD size) const { process<&CRijndeal::encryptBlock>(in, out, size); }

void CRijndeal::decrypt(const BYTE* in, BYTE* out, DWORD size) const { process<&CRijndeal::decryptBlock>(in, out, size); }

void CRijndeal::encryptBlock(const BYTE* in, BYTE* out) const {
  Rounds(TABLES.forward, TABLES.sbox, FORWARD, &m_encryptKeys[0], &m_encryptKeys[4], 4, &m_encryptKeys[4 * ROUNDS],
         in, out);
}

void CRijndeal::decryptBlock(const BYTE* in, BYTE* out) const {
  Rounds(TABLES.inverse, TABLES.inverseSbox, BACKWARD, &m_encryptKeys[4 * ROUNDS], &m_decryptKeys[4 * (ROUNDS - 1)],
         -4, &m_decryptKeys[0], in, out);
}

}  // namespace vorn
