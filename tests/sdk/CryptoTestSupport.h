// Helpers of the crypto tests: hex texts, byte files and the openssl command.
#pragma once

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<unsigned char>;

inline Bytes fromHex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
  return bytes;
}

inline std::string toHex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// The other order: a number's bytes least significant first <-> big-endian.
inline Bytes reversed(Bytes bytes) { return Bytes(bytes.rbegin(), bytes.rend()); }

// A number's bytes, least significant first, zero-padded to `size` (from big-endian bytes).
inline Bytes littleEndian(const Bytes& bigEndian, std::size_t size) {
  Bytes bytes(size, 0);
  for (std::size_t i = 0; i < bigEndian.size() && i < size; ++i) bytes[i] = bigEndian[bigEndian.size() - 1 - i];
  return bytes;
}

// Deterministic test bytes.
inline Bytes randomBytes(std::mt19937& engine, std::size_t size) {
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<unsigned char>(engine());
  return bytes;
}

// A temporary folder, removed with its contents, where openssl reads and writes.
class Workdir {
 public:
  Workdir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cryptotest-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~Workdir() {
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  Workdir(const Workdir&) = delete;
  Workdir& operator=(const Workdir&) = delete;

  std::string file(const std::string& name) const { return (m_path / name).string(); }

  void write(const std::string& name, const Bytes& bytes) const {
    std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  void writeText(const std::string& name, const std::string& text) const { std::ofstream(file(name)) << text; }
  Bytes read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Runs `openssl arguments` in the folder; answers what it printed (both streams) and its exit status.
  int openssl(const std::string& arguments, std::string* output = nullptr) const {
    const std::string command = "cd '" + m_path.string() + "' && openssl " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) text += buffer.data();
    const int status = ::pclose(pipe);
    if (output) *output = text;
    return status;
  }

 private:
  std::filesystem::path m_path;
};

// A field of `openssl pkey -text` (hex lines under "name:"), big-endian.
inline Bytes pkeyField(const std::string& text, const std::string& name) {
  std::string digits;
  std::size_t at = text.find("\n" + name + ":\n");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  while (at < text.size() && text[at] == ' ') {
    const std::size_t end = text.find('\n', at);
    for (std::size_t i = at; i < end; ++i)
      if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    at = end + 1;
  }
  return fromHex(digits);
}

// A 512-bit RSA key made by openssl in `dir` ("<name>.pem" and "<name>.pub.pem"),
// its numbers least significant byte first: modulus (64 bytes) and the private
// key blob (p, q, u, dp, dq in 32-byte slots).
struct OpensslRsaKey {
  std::string name;
  Bytes modulus;
  Bytes blob;

  static OpensslRsaKey make(const Workdir& dir, const std::string& name, unsigned exponent) {
    OpensslRsaKey key{name, {}, {}};
    const std::string pem = name + ".pem";
    if (dir.openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_keygen_pubexp:" +
                    std::to_string(exponent) + " -out " + pem) != 0 ||
        dir.openssl("pkey -in " + pem + " -pubout -out " + name + ".pub.pem") != 0)
      return key;
    std::string text;
    dir.openssl("pkey -in " + pem + " -text -noout", &text);
    key.modulus = littleEndian(pkeyField(text, "modulus"), 64);
    for (const char* field : {"prime1", "prime2", "coefficient", "exponent1", "exponent2"}) {
      const Bytes slot = littleEndian(pkeyField(text, field), 32);
      key.blob.insert(key.blob.end(), slot.begin(), slot.end());
    }
    return key;
  }

  // openssl's raw operation ("-sign" with the private key, "-encrypt" with the
  // public one) on a number least significant byte first; empty when it fails.
  Bytes raw(const Workdir& dir, const std::string& operation, const Bytes& x) const {
    const bool isPublic = operation == "-encrypt";
    dir.write("in.bin", reversed(x));
    if (dir.openssl("pkeyutl " + operation + " -inkey " + name + (isPublic ? ".pub.pem -pubin" : ".pem") +
                    " -pkeyopt rsa_padding_mode:none -in in.bin -out out.bin") != 0)
      return {};
    return reversed(dir.read("out.bin"));
  }
};

// "<name>.der" in `dir`: the public key (`modulus` least significant byte
// first, any size, and `exponent`) as openssl reads it with -pubin -keyform
// DER, built by asn1parse -genconf; false when openssl refuses.
inline bool writePublicKey(const Workdir& dir, const std::string& name, const Bytes& modulus, unsigned exponent) {
  dir.writeText(name + ".cnf", "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=BITWRAP,SEQUENCE:rsa\n"
                               "[alg]\noid=OID:rsaEncryption\nparameters=NULL\n"
                               "[rsa]\nn=INTEGER:0x" + toHex(reversed(modulus)) +
                               "\ne=INTEGER:" + std::to_string(exponent) + "\n");
  return dir.openssl("asn1parse -genconf " + name + ".cnf -noout -out " + name + ".der") == 0;
}

// openssl's raw public operation x^e mod n under "<name>.der" on a number of
// `size` bytes, least significant byte first; empty when it fails.
inline Bytes rawPublic(const Workdir& dir, const std::string& name, const Bytes& x) {
  dir.write("in.bin", reversed(x));
  if (dir.openssl("pkeyutl -encrypt -pubin -keyform DER -inkey " + name +
                  ".der -pkeyopt rsa_padding_mode:none -in in.bin -out out.bin") != 0)
    return {};
  return reversed(dir.read("out.bin"));
}

}  // namespace cryptotest
