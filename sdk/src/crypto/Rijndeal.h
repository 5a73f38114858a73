// AES-128 (FIPS-197, 10 rounds) in ECB mode: the cipher of the data of commands
// run inside a secure session, and of the older family's encrypted tokens.
//
// A context holds its own key schedules (wiped when it dies), so any number of
// contexts may live at once, on any threads; one context may be used by several
// threads at once (its operations only read it). Nothing blocks or fails with a
// status: a size that is not a multiple of 16 logs the failed check
// "size%16 == 0" and processes the whole blocks only, leaving the tail as it is;
// a null key logs a failed check, and such a context processes nothing. No byte
// past `size` is read or written.
#pragma once

#include <array>
#include <windows.h>

namespace vorn {

class CRijndeal {
 public:
  static constexpr DWORD KEY_SIZE = 16;
  static constexpr DWORD BLOCK_SIZE = 16;

  // `key`: 16 bytes; byte 0 is the first byte of the cipher key.
  explicit CRijndeal(const BYTE* key);
  ~CRijndeal();
  CRijndeal(const CRijndeal&) = delete;
  CRijndeal& operator=(const CRijndeal&) = delete;

  // Each 16-byte block of `in` to the same place of `out`; in and out may be the same buffer.
  void encrypt(const BYTE* in, BYTE* out, DWORD size) const;
  void decrypt(const BYTE* in, BYTE* out, DWORD size) const;

 private:
  static constexpr unsigned ROUNDS = 10;
  static constexpr unsigned SCHEDULE_WORDS = 4 * (ROUNDS + 1);

  void encryptBlock(const BYTE* in, BYTE* out) const;
  void decryptBlock(const BYTE* in, BYTE* out) const;
  template <void (CRijndeal::*Block)(const BYTE*, BYTE*) const>
  void process(const BYTE* in, BYTE* out, DWORD size) const;

  bool m_keyed = false;
  // The round keys of the key expansion, and those of the equivalent inverse
  // cipher (words 0-3 as the encryption's, 4-39 through InvMixColumns; round key
  // 10 is taken from the encryption schedule).
  std::array<DWORD, SCHEDULE_WORDS> m_encryptKeys{};
  std::array<DWORD, SCHEDULE_WORDS> m_decryptKeys{};
};

}  // namespace vorn
