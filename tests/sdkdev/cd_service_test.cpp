// The CD image service against a plugged Q5 drive with file-backed LUNs:
// images written block by block and held against cmp, osirrox and the
// machine's CD volume, the size rules, and the locked CD with an owner key
// made by openssl.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "CryptoTestSupport.h"
#include "Q5ServicesFixture.h"
#include "commands/Q5ConfigCommands.h"
#include "commands/Q5SecureSessionCommands.h"
#include "q5/CDServiceImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/SecureSessionServiceImpl.h"
#include "traits/DriveHandle.h"
#include "transport/ByteOrder.h"
#include "transport/PrivateExec.h"
#include "vorn/q5/CD.h"
#include "vorn/q5/ConfigService.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using namespace q5test;

// Each report with the block that the drive received last.
class Progress : public CProgressCallback {
 public:
  // The drive is held by reference and has to outlive this object.
  explicit Progress(const sim::Drive& drive) : m_drive(drive) {}
  void onProgress(WORD percent) override {
    const auto last = m_drive.journal().last();
    // Bytes 1 to 4 of the last command's parameters are read as a big-endian block number. All
    // bits set marks a report made while the journal was still empty.
    reports.push_back({percent, last ? LoadBigEndian32(&last->params[1]) : ~DWORD{0}});
  }
  struct Report {
    WORD percent;
    DWORD lastBlock;
  };
  std::vector<Report> reports;

 private:
  const sim::Drive& m_drive;
};

// The tests burn through cd() or the facade, then judge the result from two sides: writtenBlocks()
// reads the commands in the drive's journal, and cdBytes() reads the file behind the CD LUN. Since
// the journal grows until it is cleared, a test that burns more than once clears it between burns.
class CdImageTest : public Q5ServicesTest {
 public:
  CCDServiceImpl& cd() { return service<CCDServiceImpl>(); }
  // A file of the machine's C: drive with `bytes`.
  std::wstring imageFile(const std::string& bytes, const std::wstring& name = L"C:\\image.iso") const {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before its name is handed to the service.
    std::ofstream(hostPath(name), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return name;
  }
  std::string cdBytes(std::size_t size) const {
    // The buffer starts zeroed, so bytes that the LUN's file cannot supply come back as zeros and
    // the result has the requested size in any case.
    std::string bytes(size, '\0');
    std::ifstream(lunFile(kCd), std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
  }
  std::vector<DWORD> writtenBlocks() const {
    std::vector<DWORD> blocks;
    // A 0x42 command carries its block number in parameter bytes 1 to 4 and its block count in
    // bytes 5 to 8, both big-endian. Blocks are returned in the order sent, so a gap, a repeat or
    // a swap shows up in the comparison with firstBlocks().
    for (const sim::JournalEntry& e : sent(0x42)) {
      EXPECT_EQ(LoadBigEndian32(&e.params[5]), 1u) << "one block per command";
      blocks.push_back(LoadBigEndian32(&e.params[1]));
    }
    return blocks;
  }
};

// The sequence 0 to count - 1. A count of 0 gives an empty list, which is what a refused image has
// to leave in the journal.
std::vector<DWORD> firstBlocks(DWORD count) {
  std::vector<DWORD> blocks(count);
  for (DWORD i = 0; i < count; ++i) blocks[i] = i;
  return blocks;
}

TEST_F(CdImageTest, AJolietImageLandsWholeAndReadsBackThroughTheCdVolumeAndOsirrox) {
  plug(description());
  const fs::path source = folder() / "source";
  // The tree has nested folders, names outside ASCII, a file that does not end on a block boundary
  // and an empty folder. The literals are split after some hex escapes because a following letter
  // such as c would otherwise be read as another hex digit.
  disktest::writeHostTree(source, {
                                      {"docs/deep/er/notes.txt", disktest::pattern(5000, 1)},
                                      {"\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "de/Caf\xC3\xA9 \xE2\x82\xAC.txt", "caf\xC3\xA9\n"},
                                      {"ff.bin", std::string(300 * 1024 + 17, '\xFF')},
                                      {"empty/", ""},
                                  });
  const fs::path image = hostPath(L"C:\\image.iso");
  const ToolRun made = run("xorriso -as mkisofs -J -o " + shellQuoted(image) + " " + shellQuoted(source));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto size = fs::file_size(image);
  // The service takes whole 2048-byte blocks, so an image of another length would fail for a
  // reason this test is not about.
  ASSERT_EQ(size % 2048, 0u);

  Progress progress(q5->drive);
  CDomainAddress cdDomain = address(kCd);
  ASSERT_EQ(CCD(q5->device).burnImage(cdDomain, L"C:\\image.iso", &progress), STATUS_OK);

  EXPECT_EQ(writtenBlocks(), firstBlocks(static_cast<DWORD>(size / 2048)));
  // The comparison stops at the image's size, because the LUN's file covers the whole domain and
  // can be longer.
  const ToolRun compared = run("cmp -n " + std::to_string(size) + " " + shellQuoted(image) + " " +
                               shellQuoted(lunFile(kCd)));
  EXPECT_EQ(compared.status, 0) << compared.output;
  ASSERT_FALSE(progress.reports.empty());
  // The loop leaves out the last report: 100 may appear there and nowhere earlier. Reports of 40,
  // 80 and 100 pass, while 40, 100 and 100 fail at the second.
  for (std::size_t i = 0; i + 1 < progress.reports.size(); ++i) {
    EXPECT_LT(progress.reports[i].percent, 100) << "report " << i;
    EXPECT_LE(progress.reports[i].percent, progress.reports[i + 1].percent);
  }
  EXPECT_EQ(progress.reports.back().percent, 100);
  // The final report must come after the last block has reached the drive. For an image of 4096
  // bytes that is block 1.
  EXPECT_EQ(progress.reports.back().lastBlock, size / 2048 - 1);

  const disktest::Tree expected = disktest::hostTree(source);
  // The same tree is read back by two independent readers, first the machine's CD volume and then
  // osirrox on the raw LUN file.
  EXPECT_EQ(disktest::summary(disktest::volumeTree(std::wstring(1, letter(kCd)) + L":")), disktest::summary(expected));
  const fs::path extracted = folder() / "extracted";
  const ToolRun extract = run("osirrox -indev " + shellQuoted(lunFile(kCd)) + " -extract / " + shellQuoted(extracted));
  ASSERT_EQ(extract.status, 0) << extract.output;
  EXPECT_EQ(disktest::summary(disktest::hostTree(extracted)), disktest::summary(expected));
}

TEST_F(CdImageTest, ImagesAreRefusedBeforeTheirFirstBlockOrCutAtTheirLast) {
  // A CD domain of 64 blocks.
  constexpr DWORD kDomainBlocks = 64;
  // 64 blocks make a domain of 131072 bytes, small enough to fill completely and to exceed by a
  // single sector.
  plug(description(131072, kDomainBlocks));
  struct Case {
    const char* what;
    std::function<STATUS(CdImageTest&, CDomainAddress&)> burn;
    STATUS status;
    DWORD blocks;  // written, from block 0
  };
  // The bytes are captured by value because the returned function is stored in the table and
  // called later. Each call builds its own stream.
  const auto stream = [](std::string bytes, std::streamoff at = 0) {
    return [bytes, at](CdImageTest& t, CDomainAddress& a) {
      std::istringstream in(bytes);
      in.seekg(at);
      return t.cd().burnImage(a, in, nullptr);
    };
  };
  // Only the pointer is captured, so the memory has to live until the case runs. A null pointer is
  // passed through as it is, for the case without memory.
  const auto memory = [](const BYTE* bytes, DWORD length) {
    return [=](CdImageTest& t, CDomainAddress& a) { return t.cd().burnImage(a, bytes, length, nullptr); };
  };
  const auto file = [](std::string bytes) {
    return [bytes](CdImageTest& t, CDomainAddress& a) {
      return t.cd().burnImage(a, t.imageFile(bytes).c_str(), nullptr);
    };
  };
  static const std::string whole = disktest::pattern(kDomainBlocks * 2048, 3);
  const auto* wholeBytes = reinterpret_cast<const BYTE*>(whole.data());
  // A stream of 6244 bytes has its three whole blocks written before the short rest is refused, so
  // an error status does not mean an untouched CD. One of 131584 bytes, 512 over the domain, is
  // refused with no block written. Memory of a wrong length is refused up front as well.
  const std::vector<Case> cases = {
      {"3 blocks and 100 bytes", stream(whole.substr(0, 3 * 2048 + 100)), STATUS_WRONG_PARAMETERS, 3},
      {"a stream read to its middle is written from its start", stream(whole.substr(0, 4 * 2048), 5000), STATUS_OK,
       4},
      {"exactly the domain", file(whole), STATUS_OK, kDomainBlocks},
      {"a sector more than the domain", stream(whole + std::string(512, 'x')), STATUS_WRONG_PARAMETERS, 0},
      {"an empty file", file(""), STATUS_WRONG_PARAMETERS, 0},
      {"an empty stream", stream(""), STATUS_WRONG_PARAMETERS, 0},
      {"no file", [](CdImageTest& t, CDomainAddress& a) { return t.cd().burnImage(a, L"C:\\none.iso", nullptr); },
       STATUS_WRONG_PARAMETERS, 0},
      {"an empty path", [](CdImageTest& t, CDomainAddress& a) { return t.cd().burnImage(a, L"", nullptr); },
       STATUS_WRONG_PARAMETERS, 0},
      {"memory of the whole domain", memory(wholeBytes, kDomainBlocks * 2048), STATUS_OK, kDomainBlocks},
      {"memory of no bytes", memory(wholeBytes, 0), STATUS_WRONG_PARAMETERS, 0},
      {"memory not in whole blocks", memory(wholeBytes, 2047), STATUS_WRONG_PARAMETERS, 0},
      {"no memory", memory(nullptr, 2048), STATUS_WRONG_PARAMETERS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, writtenBlocks() would also return the blocks of earlier cases.
    q5->drive.journal().clear();
    CDomainAddress cdDomain = address(kCd);
    EXPECT_EQ(c.burn(*this, cdDomain), c.status);
    EXPECT_EQ(writtenBlocks(), firstBlocks(c.blocks));
    if (c.blocks) {
      // Each case that writes takes its bytes from the start of the pattern, so a prefix
      // comparison is enough. Comparing inside EXPECT_TRUE keeps a failure from printing whole
      // images.
      EXPECT_TRUE(cdBytes(c.blocks * 2048) == whole.substr(0, c.blocks * 2048));
    }
  }
  CDomainAddress removable = address(kRemovable);
  EXPECT_EQ(cd().burnImage(removable, wholeBytes, 2048, nullptr), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
}

TEST_F(CdImageTest, ACdDomainAbove4GiBTakesImagesUpToItsSize) {
  // 4 GiB and 2 MiB in a sparse file: sizes in 32 bits refused every image.
  constexpr std::uint64_t kBlocks = (std::uint64_t{4} << 30) / 2048 + 1024;
  plug(description(131072, kBlocks));
  ULONGLONG size = 0;
  CDomainAddress cdDomain = address(kCd);
  ASSERT_EQ(cd().getCDDomainSize(cdDomain, size), STATUS_OK);
  // The size is 2098176 blocks or 4297064448 bytes, which needs more than 32 bits; cut to 32 bits
  // it would read as 2097152.
  EXPECT_EQ(size, kBlocks * 2048);
  const std::string image = disktest::pattern(8 * 2048, 4);
  EXPECT_EQ(cd().burnImage(cdDomain, reinterpret_cast<const BYTE*>(image.data()), 8 * 2048, nullptr), STATUS_OK);
  EXPECT_TRUE(cdBytes(image.size()) == image);
}

TEST_F(CdImageTest, TheCdRecordAndTheCdDomainsAreTheDrives) {
  sim::DriveDescription d = description();
  // The record starts with three little-endian 16-bit values, so 0x34, 0x12 is read as 0x1234. Two
  // single bytes and a run of four follow.
  d.serviceFields.cdRecord = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xDE, 0xF0, 1, 2, 3, 4};
  plug(d);
  CQ5CDInfo info;
  ASSERT_EQ(cd().getCDInfo(info), STATUS_OK);
  EXPECT_EQ(info.value1, 0x1234);
  EXPECT_EQ(info.value2, 0x5678);
  EXPECT_EQ(info.value3, 0x9ABC);
  EXPECT_EQ(info.byte1, 0xDE);
  EXPECT_EQ(info.byte2, 0xF0);
  EXPECT_EQ(std::vector<BYTE>(info.bytes, info.bytes + 4), (std::vector<BYTE>{1, 2, 3, 4}));

  CDomainsContainer domains;
  ASSERT_EQ(cd().getCDDomains(domains), STATUS_OK);
  ASSERT_EQ(domains.getDomainsNum(), 1u);
  EXPECT_EQ(domains[0].getDomainIndex(), kCd);
  EXPECT_EQ(domains[0].getMountPoint(), root(kCd));
  CDomainAddress removable = address(kRemovable);
  ULONGLONG size = 1;
  EXPECT_EQ(cd().getCDDomainSize(removable, size), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  CDomainConfiguration beyond;
  // No domain has index 7. A missing domain and a domain of the wrong type are told apart by their
  // status.
  beyond.setDomainIndex(7);
  CDomainAddress missing(beyond);
  EXPECT_EQ(cd().getCDDomainSize(missing, size), STATUS_ILLEGAL_DOMAIN_ADDRESS);
}

// Each test starts with an unlocked CD, a fresh owner key and an image of 16 blocks. The key's
// modulus locks the CD, and its private blob opens the session in which burn() is accepted again.
class LockedCdTest : public CdImageTest {
 protected:
  void SetUp() override {
    CdImageTest::SetUp();
    owner = cryptotest::OpensslRsaKey::make(dir, "owner", 65537);
    ASSERT_EQ(owner.modulus.size(), 64u);
    // The bytes 01 00 01 at the start of the zeroed array are 65537 in little-endian order, 1 +
    // 65536, the exponent the key was made with.
    exponent[0] = exponent[2] = 0x01;
    plug(description());
    image = disktest::pattern(16 * 2048, 9);
  }
  STATUS openSession(const cryptotest::OpensslRsaKey& key) {
    return service<CSecureSessionServiceImpl>().open(SECURE_SESSION_CD_OWNERS, address(kCd), key.modulus.data(),
                                                    key.blob.data(), exponent.data());
  }
  STATUS burn() {
    CDomainAddress cdDomain = address(kCd);
    return cd().burnImage(cdDomain, reinterpret_cast<const BYTE*>(image.data()), static_cast<DWORD>(image.size()),
                          nullptr);
  }
  // cmp's verdict on the image and the CD LUN's file.
  bool written() const {
    const fs::path file = folder() / "image.bin";
    std::ofstream(file, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    const ToolRun compared =
        run("cmp -n " + std::to_string(image.size()) + " " + shellQuoted(file) + " " + shellQuoted(lunFile(kCd)));
    return compared.status == 0;
  }

  cryptotest::Workdir dir;
  cryptotest::OpensslRsaKey owner;
  std::array<BYTE, 64> exponent{};
  std::string image;
};

// The steps follow the life of a lock: lock, refusal without a session, refusal of a foreign key,
// burn and unlock inside the owner's session, then plain use again.
TEST_F(LockedCdTest, ALockedCdTakesItsImageOnlyInsideItsOwnersSession) {
  CDomainAddress cdDomain = address(kCd);
  ASSERT_EQ(cd().lockCD(cdDomain, owner.modulus.data(), exponent.data()), STATUS_OK);
  EXPECT_EQ(cd().lockCD(cdDomain, owner.modulus.data(), exponent.data()), STATUS_WRONG_DEVICE_STATE);
  // One 0x40 command for two calls shows that the second lock was refused without sending another.
  EXPECT_EQ(sent(0x40).size(), 1u);
  bool locked = false;
  ASSERT_EQ(cd().isCDLocked(cdDomain, locked), STATUS_OK);
  EXPECT_TRUE(locked);
  // The CD is already locked here, yet the null modulus decides the status, so parameters are
  // checked before the device's state.
  EXPECT_EQ(cd().lockCD(cdDomain, nullptr, exponent.data()), STATUS_WRONG_PARAMETERS);

  q5->drive.journal().clear();
  EXPECT_EQ(burn(), STATUS_CD_OWNER_SESSION_NEEDED);
  // The refusal comes before the first block, so the content of a locked CD stays as it was.
  EXPECT_TRUE(sent(0x42).empty());
  EXPECT_EQ(cd().unlockCD(cdDomain), STATUS_CD_OWNER_SESSION_NEEDED);

  const cryptotest::OpensslRsaKey other = cryptotest::OpensslRsaKey::make(dir, "other", 65537);
  EXPECT_EQ(openSession(other), STATUS_SECURE_SESSION_FAILED) << "another key's session does not start";

  ASSERT_EQ(openSession(owner), STATUS_OK);
  ASSERT_EQ(burn(), STATUS_OK);
  EXPECT_EQ(sent(0x42).size(), 16u);
  // The LUN's file is compared with the plain image, so a block stored in its enciphered form
  // would fail here.
  EXPECT_TRUE(written()) << "deciphered by the drive";
  // Unlocking has to come before terminate(), since without a session it is refused as above.
  ASSERT_EQ(cd().unlockCD(cdDomain), STATUS_OK);
  ASSERT_EQ(service<CSecureSessionServiceImpl>().terminate(), STATUS_OK);
  ASSERT_EQ(cd().isCDLocked(cdDomain, locked), STATUS_OK);
  EXPECT_FALSE(locked);
  // No session is open now either, but an unlocked CD gives the state error rather than asking for
  // a session.
  EXPECT_EQ(cd().unlockCD(cdDomain), STATUS_WRONG_DEVICE_STATE);

  // A new pattern is needed, because the bytes of the first burn are still on the LUN and would
  // let written() pass without a write.
  image = disktest::pattern(16 * 2048, 10);
  ASSERT_EQ(burn(), STATUS_OK) << "plain again";
  EXPECT_TRUE(written());
}

TEST_F(LockedCdTest, ALockedCdBlocksEveryNewLayout) {
  CDomainAddress cdDomain = address(kCd);
  ASSERT_EQ(cd().lockCD(cdDomain, owner.modulus.data(), exponent.data()), STATUS_OK);
  CConfigService config(q5->device);
  // The force flag does not override a CD lock; it only changes how the refusal is reported. With
  // it the status names the lock itself, and without it the status is general and the container of
  // blocking domains holds the cause.
  CDomainsContainer forced = newLayout();
  EXPECT_EQ(config.setDomains(forced, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE, nullptr, nullptr),
            STATUS_CD_DOMAIN_LOCKED);
  CDomainsContainer unforced = newLayout();
  CDomainsContainer blocking;
  EXPECT_EQ(config.setDomains(unforced, DISABLE_DEVICE_LOCK | DISABLE_FORMAT, nullptr, &blocking),
            STATUS_WRONG_DEVICE_STATE);
  ASSERT_EQ(blocking.getDomainsNum(), 1u);
  EXPECT_EQ(blocking[0].getDomainIndex(), kCd);
  EXPECT_EQ(blocking[0].getStatus(), STATUS_CD_DOMAIN_LOCKED);
  // 0x22 is the command that writes a layout, and neither refused call got as far as sending it.
  EXPECT_TRUE(sent(0x22).empty());

  // The drive itself refuses the change with its bit 4.
  Q5DomainRecord records[2] = {{DT_REMOVABLE, 0, 0, 131072 - 4096}, {DT_CD, 1, 0, 4096 * 2}};
  // Sending the command directly goes round the service's own check, so that the refusal seen here
  // is the drive's.
  CQ5CfgSetDeviceCfgCmd command(2, records);
  CDriveHandle handle(*q5->device);
  EXPECT_FALSE(ExecutePrivateCommand(handle, command));
  ASSERT_EQ(sent(0x22).size(), 1u);
  EXPECT_EQ(sent(0x22).back().vendorStatus, 4);
}

}  // namespace
