/*
 * Makes RSA key pairs and applies the public and private operations to fixed-size numbers stored
 * least significant byte first. The generator packs the private components into one blob, which
 * the private operation unpacks to work modulo each prime separately. Standard exceptions raised
 * on the way become false.
 */
#include "crypto/Rsa.h"

#include <cryptopp/rsa.h>
#include <exception>

#include "crypto/HostRandom.h"
#include "crypto/NumberBytes.h"
#include "crypto/RsaKeyComponents.h"
#include "vorn/SecureBuffer.h"

namespace vorn {

using CryptoPP::Integer;

bool RsaGenerateKeyPair(BYTE* modulus, BYTE* privateKey, const BYTE* exponent, DWORD exponentLength,
                        bool /*crt*/) {
  try {
    CRsaKeyComponents key;
    key.importComponent(CRsaKeyComponents::E, exponent, exponentLength);
    const Integer& e = key.get(CRsaKeyComponents::E);
    // Crypto++ would make a key for e + 1 from an even e.
    if (e < 3 || e.IsEven()) return false;

    CryptoPP::InvertibleRSAFunction made;
    made.Initialize(HostRandomPool(), RSA_MODULUS_BITS, e);
    // Only a key with exactly the requested exponent and a modulus of full bit length is handed
    // out.
    if (made.GetPublicExponent() != e || made.GetModulus().BitCount() != RSA_MODULUS_BITS) return false;

    key.set(CRsaKeyComponents::N, made.GetModulus());
    key.set(CRsaKeyComponents::D, made.GetPrivateExponent());
    key.set(CRsaKeyComponents::P, made.GetPrime1());
    key.set(CRsaKeyComponents::Q, made.GetPrime2());
    key.set(CRsaKeyComponents::DP, made.GetModPrime1PrivateExponent());
    key.set(CRsaKeyComponents::DQ, made.GetModPrime2PrivateExponent());
    // This is q^-1 mod p, the direction RsaPrivateOp relies on, so P and Q must not be swapped.
    key.set(CRsaKeyComponents::U, made.GetMultiplicativeInverseOfPrime2ModPrime1());

    TSecureArray<BYTE, CRsaKeyComponents::BLOB_SIZE> blob;
    BYTE n[RSA_NUMBER_SIZE];
    // Both encodings finish before either output is written, so a failure here leaves the caller's
    // buffers unchanged.
    if (!key.exportBlob(blob.data()) || !EncodeNumber(key.get(CRsaKeyComponents::N), n, sizeof(n))) return false;
    std::copy(blob.begin(), blob.end(), privateKey);
    std::copy(std::begin(n), std::end(n), modulus);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool RsaPublicEncrypt(const BYTE* x, const BYTE* n, const BYTE* e, DWORD eLength, BYTE* out) {
  try {
    const Integer modulus = DecodeNumber(n, RSA_NUMBER_SIZE);
    if (modulus.IsZero()) return false;
    // a_exp_b_mod_c is a friend of Integer: found by argument-dependent lookup only.
    const Integer y =
        a_exp_b_mod_c(DecodeNumber(x, RSA_NUMBER_SIZE), DecodeNumber(e, eLength), modulus);
    return EncodeNumber(y, out, RSA_NUMBER_SIZE);
  } catch (const std::exception&) {
    return false;
  }
}

// True says only that the power was computed; comparing the resulting number is up to the caller.
bool RsaPublicVerify(const BYTE* x, const BYTE* n, const BYTE* e, DWORD eLength, BYTE* out) {
  return RsaPublicEncrypt(x, n, e, eLength, out);
}

bool RsaPrivateOp(const BYTE* x, const BYTE* privateKey, DWORD keyLength, const BYTE* /*hostModulus*/,
                  bool /*crt*/, BYTE* out) {
  // importBlob receives no length, so a short key has to be refused here.
  if (keyLength < CRsaKeyComponents::BLOB_SIZE) return false;
  try {
    CRsaKeyComponents key;
    key.importBlob(privateKey);
    const Integer& p = key.get(CRsaKeyComponents::P);
    const Integer& q = key.get(CRsaKeyComponents::Q);
    if (p.IsZero() || q.IsZero()) return false;

    // Straight CRT: Crypto++'s CalculateInverse blinds, checks and refuses x >= n.
    const Integer value = DecodeNumber(x, RSA_NUMBER_SIZE);
    const Integer m1 = a_exp_b_mod_c(value, key.get(CRsaKeyComponents::DP), p);
    const Integer m2 = a_exp_b_mod_c(value, key.get(CRsaKeyComponents::DQ), q);
    // Integer's % answers a non-negative remainder for a negative dividend.
    const Integer h = (key.get(CRsaKeyComponents::U) * (m1 - m2)) % p;
    // Joins both halves into the one number below p x q. With p = 11, q = 5, DP = 7, DQ = 3, U = 9
    // and x = 13, m1 is 7 and m2 is 2, h is 45 mod 11 = 1, and the answer is 2 + 5 x 1 = 7.
    return EncodeNumber(m2 + q * h, out, RSA_NUMBER_SIZE);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace vorn
