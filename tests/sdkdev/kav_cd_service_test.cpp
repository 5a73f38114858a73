// The older family's CD service on plugged KAV drives (Windows XP SP2,
// administrator): sizes, mode changes with their reconnect, images written
// plainly and under a vendor key made by openssl, and the CD beside the
// deposit.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "KavAreaFixture.h"
#include "UtilsFixture.h"
#include "commands/KAVTokenCommands.h"
#include "commands/SCSICommands.h"
#include "kav/CDImpl.h"
#include "platform/Machine.h"
#include "session/KAVSecureSession.h"

namespace {

using namespace vorn;
using sdktest::MiB;
namespace fs = std::filesystem;

using Bytes = std::vector<BYTE>;

// An RSA-512 key of exponent 3 from openssl: key 1 the modulus, key 2 the
// CRT blob (p, q, q^-1 mod p, dp, dq), each least significant byte first.
struct VendorKeys {
  std::array<BYTE, 64> modulus{};
  std::array<BYTE, 160> privateKey{};
};

// Takes the indented hex lines that follow the line "field:" in openssl's text output, drops the
// colons and blanks, and returns the bytes reversed, least significant first. A field that is not
// found gives an empty vector. openssl prints a leading 00 when the top bit is set, so a 64-byte
// modulus can come back as 65 bytes with the zero last.
Bytes hexNumber(const std::string& text, const std::string& field) {
  const std::regex block(field + ":\\s*\\n((?:\\s+[0-9a-f:]+\\n)+)");
  std::smatch m;
  if (!std::regex_search(text, m, block)) return {};
  Bytes bigEndian;
  const std::string digits = std::regex_replace(m[1].str(), std::regex("[^0-9a-f]"), "");
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bigEndian.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return {bigEndian.rbegin(), bigEndian.rend()};
}

// Copies at most `width` bytes, which cuts off the extra zero that hexNumber can leave at the top
// of a number. A shorter number leaves the high bytes of `out` untouched; makeKeys passes arrays
// that start as zeros, so the value stays right.
void putLittleEndian(const Bytes& number, BYTE* out, std::size_t width) {
  for (std::size_t i = 0; i < number.size() && i < width; ++i) out[i] = number[i];
}

// Each call makes a fresh random key pair. The PEM file always has the same name in `folder` and
// is removed once its text is read, so two calls in a row do not meet each other's file.
VendorKeys makeKeys(const fs::path& folder) {
  const fs::path pem = folder / "vendor.pem";
  const disktest::ToolRun made =
      disktest::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -pkeyopt rsa_keygen_pubexp:3 -out " +
                    apptest::quoted(pem) + " 2>&1");
  EXPECT_EQ(made.status, 0) << made.output;
  // Only standard output is kept here, since it is parsed; the key generation above merges stderr
  // because its output serves as the failure message.
  const disktest::ToolRun text = disktest::run("openssl rsa -text -noout -in " + apptest::quoted(pem) + " 2>/dev/null");
  fs::remove(pem);
  VendorKeys keys;
  putLittleEndian(hexNumber(text.output, "modulus"), keys.modulus.data(), 64);
  const char* parts[] = {"prime1", "prime2", "coefficient", "exponent1", "exponent2"};
  // Each part has a 32-byte slot, half of the 64-byte modulus: prime1 at 0, prime2 at 32,
  // coefficient at 64, exponent1 at 96 and exponent2 at 128, ending at 160. The order of `parts`
  // is therefore the layout of the blob.
  for (std::size_t i = 0; i < 5; ++i) putLittleEndian(hexNumber(text.output, parts[i]), keys.privateKey.data() + 32 * i, 32);
  return keys;
}

// Two lowercase digits per byte without separators, the form that openssl's -K option takes and
// that the od and tr pipeline prints, so the strings can be compared directly.
std::string hexOf(const BYTE* bytes, std::size_t size) {
  std::string hex;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    hex += two;
  }
  return hex;
}

class KavCd : public sdktest::KavAreaTest {
 protected:
  CUFDImpl* pluggedCd(const char* firmware) {
    CUFDImpl* device = pluggedInFolder(firmware);
    // With this flag set the drive lets its CD be configured. ARefusedChangeLeavesTheCdAsItWas
    // clears it again and gets STATUS_CONFIGURATION_ERROR.
    m_kav->setKavConfiguration({.flagByte5 = 1});
    return device;
  }
  static kav::CCDImpl& cd(CUFDImpl& device) { return service<kav::CCDImpl>(device); }
  // The device object after a reconnect.
  CUFDImpl& current() { return *deviceOf(*m_kav); }
  // Asks the current device object, so it can be called after a mode change. An empty string
  // stands for any status but STATUS_OK, which is how the tests see that no CD letter exists.
  std::wstring cdRoot() {
    WCHAR path[8] = {};
    DWORD length = 8;
    return cd(current()).getCDPath(path, length) == STATUS_OK ? path : L"";
  }
  // An ISO image of a small tree made by xorriso, on the machine's C: drive.
  struct Image {
    std::wstring path;  // the machine's
    fs::path host;
  };
  // Builds the same small tree on each call and removes it afterwards, so images under different
  // names have the same files; a test that needs two distinct images must change one itself. The
  // returned pair names one file twice: `path` for the service, `host` for the tools run on the
  // host.
  Image image(const wchar_t* name = L"C:\\image.iso") {
    const fs::path tree = m_folder / "tree";
    fs::create_directories(tree / "DOCS");
    std::ofstream(tree / "README.TXT") << "read me";
    std::ofstream(tree / "DOCS" / "GUIDE.TXT") << std::string(5000, 'g');
    const fs::path iso = platform::Machine::instance().files().hostPath(name).value_or(m_folder / "none.iso");
    const disktest::ToolRun made = disktest::run("xorriso -as mkisofs -quiet -o " + apptest::quoted(iso) + " " +
                                                 apptest::quoted(tree) + " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    fs::remove_all(tree);
    return {name, iso};
  }
  // cmp of the image against the start of the CD area.
  int cmpWithCd(const Image& iso) const {
    // The comparison stops at the image's length, because the CD area may be larger than the
    // image. cmp exits with 0 only when all those bytes are equal.
    return disktest::run("cmp -n " + std::to_string(fs::file_size(iso.host)) + " " + apptest::quoted(iso.host) +
                         " " + apptest::quoted(m_folder / "cd.img"))
        .status;
  }
};

class KavCdByFirmware : public KavCd, public testing::WithParamInterface<const char*> {};

// Takes the CD through removal, configuration and burning. Every mode change is followed by
// current(), since the device object from before the reconnect is not the one to ask afterwards.
TEST_P(KavCdByFirmware, TheCdIsSizedMovedAndWritten) {
  CUFDImpl* device = pluggedCd(GetParam());
  ASSERT_NE(device, nullptr);
  ULONGLONG valid = 0;
  // The 1000 extra bytes make the request a non-multiple of 2048. Rounding down to 20 MiB would
  // satisfy the block check but fail the lower bound, so only rounding up passes both.
  ASSERT_EQ(cd(*device).getValidCDSize(20 * MiB + 1000, valid), STATUS_OK);
  EXPECT_GE(valid, 20 * MiB + 1000);
  EXPECT_EQ(valid % 2048, 0u);

  // Removed: no CD letter after the reconnect.
  ASSERT_EQ(cd(*device).removeCD(nullptr, nullptr, nullptr), STATUS_OK);
  EXPECT_EQ(cdRoot(), L"");
  // Starts as true so that the false expected below can only come from the call.
  bool configured = true;
  EXPECT_EQ(cd(current()).isCDConfigured(configured), STATUS_OK);
  EXPECT_FALSE(configured);
  EXPECT_EQ(cd(current()).removeCD(nullptr, nullptr, nullptr), STATUS_OK_ALREADY_IN_STATE);

  sdktest::RecordingCallback done;
  ASSERT_EQ(cd(current()).configureCD(16 * MiB, false, nullptr, nullptr, &done), STATUS_OK);
  ASSERT_EQ(done.results().size(), 1u);
  EXPECT_FALSE(done.results()[0].error);
  const std::wstring root = cdRoot();
  ASSERT_NE(root, L"");
  EXPECT_EQ(GetDriveTypeW(root.c_str()), static_cast<UINT>(DRIVE_CDROM));
  ULONGLONG size = 0;
  EXPECT_EQ(cd(current()).getCDSize(size), STATUS_OK);
  EXPECT_EQ(size, 16 * MiB);
  // Asking for the size already set changes nothing, yet the callback must still receive exactly
  // one result, carrying the same status as the return value.
  sdktest::RecordingCallback again;
  EXPECT_EQ(cd(current()).configureCD(16 * MiB, false, nullptr, nullptr, &again), STATUS_OK_ALREADY_IN_STATE);
  ASSERT_EQ(again.results().size(), 1u);
  EXPECT_EQ(again.results()[0].status, STATUS_OK_ALREADY_IN_STATE);

  const Image iso = image();
  ASSERT_EQ(cd(current()).burnImageFile(iso.path.c_str(), nullptr, nullptr), STATUS_OK);
  EXPECT_EQ(cmpWithCd(iso), 0);
  // The image went in beneath a volume that already had a letter. A unit attention is how a SCSI
  // device reports that its medium may have changed, so it is raised before the file is read
  // through that letter.
  m_kav->raiseUnitAttention(1);
  EXPECT_EQ(utilstest::readFile(root + L"README.TXT"), "read me");

  // 3000 bytes is not a whole number of 2048-byte blocks, so the buffer is refused by its size.
  const Bytes tail(3000, 0x5A);
  EXPECT_EQ(cd(current()).burnImageBuffer(tail.data(), static_cast<DWORD>(tail.size()), nullptr, nullptr),
            STATUS_WRONG_PARAMETERS);
  // 5096 bytes are two whole blocks and 1000 bytes more. From a stream the remainder shows up only
  // at the end, so the two whole blocks are written before the call fails.
  std::istringstream partial(std::string(4096 + 1000, 'p'));
  CDeviceHandle handle(&current(), true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(handle.openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
  // Cleared after the handle is opened, so that the count below covers burnImage alone.
  m_kav->journal().clear();
  EXPECT_EQ(cd(current()).burnImage(handle, partial, nullptr), STATUS_WRONG_PARAMETERS);
  std::size_t writes = 0;
  // 0x3B is the SCSI WRITE BUFFER opcode. Each comparison adds 0 or 1, and the two blocks are
  // expected to take one command each.
  for (const sim::JournalEntry& entry : m_kav->journal().entries()) writes += entry.blockBytes[0] == 0x3B;
  EXPECT_EQ(writes, 2u) << "the whole blocks only";
}

INSTANTIATE_TEST_SUITE_P(Firmware, KavCdByFirmware, testing::Values("4.30", "5.00"));

// Raw mode-1 sectors of the CD's blocks from `first` on, each of 2048 bytes
// `fill` + its index, with the header that carries its address.
std::string rawSectors(std::uint32_t first, std::size_t count, char fill) {
  std::string raw;
  // Packs two decimal digits into a byte, as 42 becomes 0x42; it holds for values up to 99.
  const auto bcd = [](std::uint32_t v) { return static_cast<char>((v / 10) << 4 | v % 10); };
  for (std::size_t i = 0; i < count; ++i) {
    // A raw sector is 12 sync bytes, 4 header bytes, 2048 data bytes and 288 bytes of check data,
    // which stay zero here. The sync pattern is ten FF bytes between two zeros, hence the fill
    // from 1 up to 11.
    std::string sector(2352, '\0');
    std::fill(sector.begin() + 1, sector.begin() + 11, '\xFF');
    // Header addresses count from 150 sectors before block 0, which is two seconds at 75 sectors a
    // second. Block 3 gives 153, written as minute 0, second 2, frame 3.
    const std::uint32_t address = first + static_cast<std::uint32_t>(i) + 150;
    sector[12] = bcd(address / 75 / 60);
    sector[13] = bcd(address / 75 % 60);
    sector[14] = bcd(address % 75);
    sector[15] = 1;
    std::fill(sector.begin() + 16, sector.begin() + 16 + 2048, static_cast<char>(fill + i));
    raw += sector;
  }
  return raw;
}

// The sectors carry the addresses of blocks 3 and 4 while they lie at the start of the file, so
// finding them at 3 * 2048 in the CD area shows that the header decides the place.
TEST_F(KavCd, ATrackFileIsWrittenSectorBySector) {
  CUFDImpl* device = pluggedCd("4.30");
  ASSERT_NE(device, nullptr);
  const fs::path host = platform::Machine::instance().files().hostPath(L"C:\\track.raw").value_or(m_folder / "x");
  std::ofstream(host, std::ios::binary) << rawSectors(3, 2, 'a');
  ASSERT_EQ(cd(*device).writeCDTrackFile(L"C:\\track.raw"), STATUS_OK);
  std::string blocks(2 * 2048, '\0');
  std::ifstream cdFile(m_folder / "cd.img", std::ios::binary);
  cdFile.seekg(3 * 2048);
  cdFile.read(blocks.data(), static_cast<std::streamsize>(blocks.size()));
  EXPECT_EQ(blocks, std::string(2048, 'a') + std::string(2048, 'b')) << "both sectors, not the first alone";

  // One full sector and 100 bytes: the length is no multiple of 2352, and the file is refused.
  std::ofstream(host, std::ios::binary) << rawSectors(0, 1, 'c') + std::string(100, 'x');
  EXPECT_EQ(cd(*device).writeCDTrackFile(L"C:\\track.raw"), STATUS_WRONG_PARAMETERS) << "a partial last sector";
  EXPECT_EQ(cd(*device).writeCDTrackFile(L""), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(cd(*device).writeCDTrackBuffer(nullptr), STATUS_WRONG_PARAMETERS);
  const std::string one = rawSectors(5, 1, 'd');
  // The call takes no length, so the buffer must hold one full raw sector.
  EXPECT_EQ(cd(*device).writeCDTrackBuffer(reinterpret_cast<const BYTE*>(one.data())), STATUS_OK);
  fs::remove(host);
}

// An image is burned while the CD may still be used, so that a wipe by the refused change would
// show in the comparison.
TEST_F(KavCd, ARefusedChangeLeavesTheCdAsItWas) {
  CUFDImpl* device = pluggedCd("4.30");
  ASSERT_NE(device, nullptr);
  const Image iso = image();
  ASSERT_EQ(cd(*device).burnImageFile(iso.path.c_str(), nullptr, nullptr), STATUS_OK);
  m_kav->setKavConfiguration({});
  sdktest::RecordingCallback refused;
  EXPECT_EQ(cd(*device).configureCD(4 * MiB, false, nullptr, nullptr, &refused), STATUS_CONFIGURATION_ERROR);
  ASSERT_EQ(refused.results().size(), 1u);
  EXPECT_EQ(refused.results()[0].description, "CD configuration is not allowed for this device");
  EXPECT_EQ(cmpWithCd(iso), 0) << "not wiped";
  ULONGLONG word = 0;
  EXPECT_EQ(cd(*device).getCDGeometryWord3(word), STATUS_NOT_SUPPORTED) << "below generation 5";

  // The configuration is still the refusing one, but with vendor code 0x360 failing the answer
  // changes from a configuration error to a communication failure. The callback gets its single
  // result on this path too.
  m_kav->faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x360));
  sdktest::RecordingCallback unread;
  EXPECT_EQ(cd(*device).configureCD(4 * MiB, false, nullptr, nullptr, &unread), STATUS_COMMUNICATION_FAILURE);
  ASSERT_EQ(unread.results().size(), 1u);
}

class KavCdVendorKey : public KavCd, public testing::WithParamInterface<const char*> {};

// While a vendor key is set, a second key, a resize without keys and a plain burn are all refused.
// Only the matching pair can write or clear it, and after clearing, plain burning works again.
TEST_P(KavCdVendorKey, AProtectedCdTakesImagesOnlyInTheVendorSession) {
  CUFDImpl* device = pluggedCd(GetParam());
  ASSERT_NE(device, nullptr);
  const VendorKeys keys = makeKeys(m_folder);
  const VendorKeys other = makeKeys(m_folder);
  kav::CCDImpl& service = cd(*device);
  ASSERT_EQ(service.setVendorKey(keys.modulus.data()), STATUS_OK);
  EXPECT_EQ(service.setVendorKey(other.modulus.data()), STATUS_WRONG_DEVICE_STATE);
  EXPECT_EQ(service.configureCD(4 * MiB, false, nullptr, nullptr, nullptr), STATUS_WRONG_PARAMETERS);

  const Image iso = image();
  ASSERT_EQ(service.burnImageFile(iso.path.c_str(), keys.modulus.data(), keys.privateKey.data()), STATUS_OK);
  EXPECT_EQ(cmpWithCd(iso), 0);
  const Image second = image(L"C:\\second.iso");
  {
    // Opening for both reading and writing keeps the rest of the file; output alone would truncate
    // it. The nine bytes at 40000 fall in block 19 and make this image differ from the first. The
    // scope closes the stream, so the change is on disk before burning.
    std::fstream changed(second.host, std::ios::in | std::ios::out | std::ios::binary);
    changed.seekp(40000);
    changed.write("different", 9);
  }
  // A complete but wrong key pair fails with the drive as a communication failure, whereas absent
  // keys on a protected CD count as wrong parameters.
  EXPECT_EQ(service.burnImageFile(second.path.c_str(), other.modulus.data(), other.privateKey.data()),
            STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(service.burnImageFile(second.path.c_str(), nullptr, nullptr), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(cmpWithCd(iso), 0) << "unchanged";

  EXPECT_EQ(service.clearVendorKey(other.modulus.data(), other.privateKey.data()), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(service.clearVendorKey(keys.modulus.data(), keys.privateKey.data()), STATUS_OK);
  EXPECT_EQ(service.clearVendorKey(keys.modulus.data(), keys.privateKey.data()), STATUS_WRONG_DEVICE_STATE);
  ASSERT_EQ(service.burnImageFile(second.path.c_str(), nullptr, nullptr), STATUS_OK);
  EXPECT_EQ(cmpWithCd(second), 0);
}

INSTANTIATE_TEST_SUITE_P(Firmware, KavCdVendorKey, testing::Values("4.30", "5.00"));

// The block prepared for the vendor session equals openssl's AES-128 ECB:
// E_S(block) below "5.0", D_S(E_K2(block)) from it.
TEST_P(KavCdVendorKey, ABlockIsPreparedAsOpensslEnciphersIt) {
  CUFDImpl* device = pluggedCd(GetParam());
  ASSERT_NE(device, nullptr);
  const VendorKeys keys = makeKeys(m_folder);
  kav::CCDImpl& service = cd(*device);
  ASSERT_EQ(service.setVendorKey(keys.modulus.data()), STATUS_OK);
  CDeviceHandle handle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(handle.openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
  // prepareBlock takes the session key, so the session has to be opened on this handle first, and
  // `scope` stays alive until the comparison is done.
  CKAVSecureSession session(device, keys.modulus.data(), keys.privateKey.data());
  CKAVInitVendorSecSessionCommand init;
  CSecureSessionScope scope(session, handle, init);
  ASSERT_TRUE(scope.isOpen());

  CSCSIWriteBufferCommand command(0, 1);
  for (DWORD i = 0; i < 2048; ++i) command.getBuffer()[i] = static_cast<BYTE>(i * 7 + 3);
  const fs::path block = m_folder / "block.bin";
  // The plain block is saved before prepareBlock, which replaces the buffer's content in place;
  // openssl needs the original bytes.
  std::ofstream(block, std::ios::binary).write(reinterpret_cast<const char*>(command.getBuffer()), 2048);
  ASSERT_EQ(service.prepareBlock(handle, session.getSessionKey(), command), STATUS_OK);

  const std::string sessionKey = hexOf(session.getSessionKey(), 16);
  const std::string k2 = hexOf(m_kav->firmwareState().kavSizing.k2.data(), 16);
  // 2048 is a multiple of the 16-byte AES block, and -nopad keeps openssl from adding or expecting
  // a padding block, so input and output stay the same length.
  const std::string aes = "openssl enc -aes-128-ecb -nopad -K ";
  const std::string pipeline = sdktest::versionOf(GetParam()).getGeneration() < 5
                                   ? aes + sessionKey + " -in " + apptest::quoted(block)
                                   : aes + k2 + " -in " + apptest::quoted(block) + " | " + aes + sessionKey + " -d";
  // od's -v prints repeated lines in full instead of folding them into an asterisk, which would
  // break the comparison.
  const disktest::ToolRun expected = disktest::run(pipeline + " | od -An -tx1 -v | tr -d ' \\n'");
  fs::remove(block);
  ASSERT_EQ(expected.status, 0) << expected.output;
  EXPECT_EQ(hexOf(command.getBuffer(), 2048), expected.output);
}

TEST_F(KavCd, TheCdBesideTheDepositShowsTheFormattedDepositAtALogin) {
  CUFDImpl* device = pluggedCd("4.30");
  ASSERT_NE(device, nullptr);
  sdktest::RecordingCallback done;
  ASSERT_EQ(cd(*device).configureCDWithDeposit(8 * MiB, nullptr, nullptr, &done, L"secret", L"cd hint"), STATUS_OK);
  ASSERT_EQ(done.results().size(), 1u);
  EXPECT_FALSE(done.results()[0].error) << done.results()[0].status;
  bool configured = false;
  // The mode change reconnected the drive, so the deposit service is taken from the current device
  // object.
  kav::CDepositImpl& service = deposit(current());
  EXPECT_EQ(service.isConfigured(configured), STATUS_OK);
  EXPECT_TRUE(configured);
  ASSERT_EQ(service.enterSafePartition(L"secret", false), STATUS_OK);
  EXPECT_GT(volumeBytes(), 56 * MiB);
  ASSERT_EQ(utilstest::writeFile(root() + L"IN.TXT", "inside"), 0u);
  // The partition is left before fsck reads its backing file on the host, so the check runs on a
  // volume no longer in use.
  ASSERT_EQ(service.exitSafePartition(false), STATUS_OK);
  const disktest::ToolRun checked = fsck(m_folder / "lun0.deposit.img");
  EXPECT_EQ(checked.status, 0) << checked.output;
}

}  // namespace
