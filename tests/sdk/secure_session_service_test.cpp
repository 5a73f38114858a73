// The secure-session service and the executors that run commands in its
// session: which session a command gets, what reaches the drive's LUNs and
// pages (checked against openssl), the service's states and its domain check.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "CryptoTestSupport.h"
#include "SessionFixture.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/Q5CDCommands.h"
#include "commands/Q5HiddenAreaCommands.h"
#include "commands/Q5SecureSessionCommands.h"
#include "q5/DirectCommunicationImpl.h"
#include "q5/SecureSessionExec.h"
#include "session/ExecuteInSecureSession.h"
#include "session/KAVSecureSession.h"
#include "traits/DriveHandle.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using namespace sessiontest;

using CdExec = TQ5SecureSessionExec<CQ5PSSStartCDOwnersSecureSessionCmd, CQ5PrivateCommand>;
using AreaExec = TQ5SecureSessionExec<CQ5PSSStartPrivateAreaSecureSessionCmd, CQ5PrivateCommand>;
using SimpleExec = TQ5SimpleSecureSessionExec<CQ5PrivateCommand>;

// These LUN numbers also serve as domain indexes: addressOf() takes them, and the domain check
// accepts 0 as removable and 1 as CD.
constexpr BYTE kRemovable = 0;
constexpr BYTE kCd = 1;
constexpr WORD kPage = 5;

CDomainAddress addressOf(BYTE index) {
  CDomainConfiguration domain;
  domain.setDomainIndex(index);
  return CDomainAddress(domain);
}

// The same seed gives the same bytes on every run. The tests use different seeds, so data left
// from one write cannot pass for another.
Bytes pattern(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  return cryptotest::randomBytes(engine, size);
}

sim::RsaPublicKey publicKeyOf(const cryptotest::OpensslRsaKey& key) {
  sim::RsaPublicKey publicKey;
  std::copy(key.modulus.begin(), key.modulus.end(), publicKey.modulus.begin());
  // The exponent is stored with its low byte first: 1 + 1 * 65536 = 65537.
  publicKey.exponent[0] = 0x01;
  publicKey.exponent[2] = 0x01;  // 65537
  return publicKey;
}

// openssl's AES-128 ECB of `data` under the first 16 bytes of `secret`.
Bytes opensslAes(const cryptotest::Workdir& dir, const Bytes& data, const BYTE* secret, bool decipher) {
  // Holds the input in both directions, so when deciphering it contains the ciphertext despite its
  // name.
  dir.write("plain.bin", data);
  const std::string key = cryptotest::toHex(secret, 16);
  // With -nopad the size of the data must be a multiple of 16. If openssl fails, the empty result
  // cannot equal the non-empty data it is compared with, so the test fails rather than passing by
  // accident.
  if (dir.openssl(std::string("enc -aes-128-ecb -nopad ") + (decipher ? "-d " : "") + "-K " + key +
                  " -in plain.bin -out out.bin") != 0)
    return {};
  return dir.read("out.bin");
}

// Each test gets a new drive, a handle on it and a new owner key pair. The drive is told the
// public half as the owner key of the CD, while the host side keeps the modulus, key blob and
// exponent that openCdOwners() passes to the service.
class ServiceTest : public SessionTest {
 public:
  void SetUp() override {
    SessionTest::SetUp();
    q5 = std::make_unique<PluggedDrive>();
    handle = std::make_unique<CDriveHandle>(*q5->device);
    ownerKey = cryptotest::OpensslRsaKey::make(dir, "owner", 65537);
    ownerExponent.fill(0);
    // Same layout as in publicKeyOf(), low byte first, so both sides hold 65537.
    ownerExponent[0] = ownerExponent[2] = 0x01;
    q5->drive.setCdOwnerKey(kCd, publicKeyOf(ownerKey));
  }
  // The handle goes first because it was made from the drive's device. The executor table also
  // calls this between its rows, so it has to work more than once per test; resetting an empty
  // pointer does nothing.
  void TearDown() override {
    handle.reset();
    q5.reset();
  }

  // Opens and starts the session in one call. It succeeds only while the drive holds the matching
  // owner key for the CD.
  STATUS openCdOwners() {
    return q5->service().open(SECURE_SESSION_CD_OWNERS, addressOf(kCd), ownerKey.modulus.data(),
                              ownerKey.blob.data(), ownerExponent.data());
  }
  // Reads the drive's own storage past any session, so a page that arrived enciphered is seen
  // enciphered.
  Bytes storedPage() const { return q5->drive.hiddenPage(kPage); }
  Bytes cdBlock() const {
    Bytes block(Q5_CD_BLOCK_SIZE);
    q5->drive.readLun(kCd, 0, block);
    return block;
  }

  cryptotest::Workdir dir;
  cryptotest::OpensslRsaKey ownerKey;
  std::array<BYTE, 64> ownerExponent{};
  std::unique_ptr<PluggedDrive> q5;
  // Declared after q5, so it is also destroyed before the drive when the fixture goes away.
  std::unique_ptr<CDriveHandle> handle;
};

// Each row puts the service into a state, sends one write through one executor, and then checks
// three things: the status, what the drive stored, and the state left behind on both sides.
TEST_F(ServiceTest, ExecutorsChooseTheirSessionByState) {
  const Bytes page = pattern(512, 1);
  const Bytes block = pattern(Q5_CD_BLOCK_SIZE, 2);
  // Nothing means the target still holds the zeros of a new drive, Plain that it equals the data
  // sent, and Ciphered that it is neither of these.
  enum class Lands { Nothing, Plain, Ciphered };
  struct Case {
    const char* name;
    std::function<STATUS(ServiceTest&)> setUp;
    std::function<STATUS(ServiceTest&, CQ5PrivateCommand&, CQ5PrivateCommand&)> run;
    // Tells which target to inspect: the first block of the CD if true, the hidden page if false.
    bool cdCommand;
    STATUS status;
    Lands lands;
    DWORD stateAfter;
  };
  auto none = [](ServiceTest&) { return STATUS_OK; };
  auto opened = [](ServiceTest& t) { return t.q5->service().open(); };
  auto privateArea = [](ServiceTest& t) {
    return t.q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(kRemovable));
  };
  auto cdOwners = [](ServiceTest& t) { return t.openCdOwners(); };
  // The drive turns down the host's proof, so no session can be set up. The area executor then
  // sends its command plain and still returns STATUS_OK.
  auto refused = [](ServiceTest& t) {
    t.q5->drive.setSessionKnobs({.refuseHostProof = true});
    return STATUS_OK;
  };
  // The LUN only selects the domain the executor asks a session for. The page write itself is the
  // same for both LUNs.
  auto area = [](BYTE lun) {
    return [lun](ServiceTest& t, CQ5PrivateCommand& pageWrite, CQ5PrivateCommand&) {
      CDomainAddress address = addressOf(lun);
      return AreaExec(t.q5->device.get())(address, pageWrite, *t.handle);
    };
  };
  auto cd = [](ServiceTest& t, CQ5PrivateCommand&, CQ5PrivateCommand& cdWrite) {
    CDomainAddress address = addressOf(kCd);
    return CdExec(t.q5->device.get())(address, cdWrite, *t.handle);
  };
  auto simple = [](ServiceTest& t, CQ5PrivateCommand& pageWrite, CQ5PrivateCommand&) {
    return SimpleExec(t.q5->device.get())(pageWrite, *t.handle);
  };
  // An area command without a session opens one for itself and closes it again, hence Ciphered
  // with SESSION_CLOSED. A session that is open but not started gets started for the command's LUN
  // and stays. A session of another kind or for another LUN is refused before data reaches the
  // drive. Ciphered data lands as ciphertext in a hidden page, but the drive deciphers CD blocks
  // in the CD-owners session, so that row expects Plain.
  const Case cases[] = {
      {"CD command, no session", none, cd, true, STATUS_CD_OWNER_SESSION_NEEDED, Lands::Nothing, SESSION_CLOSED},
      {"area command, no session: a session of its own", none, area(kRemovable), false, STATUS_OK, Lands::Ciphered,
       SESSION_CLOSED},
      {"area command, the drive refuses sessions", refused, area(kRemovable), false, STATUS_OK, Lands::Plain,
       SESSION_CLOSED},
      {"area command, open session: started for its LUN", opened, area(kRemovable), false, STATUS_OK,
       Lands::Ciphered, SESSION_PRIVATE_AREA},
      {"simple command, open session not started", opened, simple, false, STATUS_SECURE_SESSION_NOT_INITIALIZED,
       Lands::Nothing, SESSION_OPEN},
      {"simple command, no session", none, simple, false, STATUS_OK, Lands::Plain, SESSION_CLOSED},
      {"simple command, private-area session", privateArea, simple, false, STATUS_OK, Lands::Ciphered,
       SESSION_PRIVATE_AREA},
      {"CD command, private-area session", privateArea, cd, true, STATUS_CD_OWNER_SESSION_NEEDED, Lands::Nothing,
       SESSION_PRIVATE_AREA},
      {"area command, another LUN's session", privateArea, area(kCd), false, STATUS_CD_OWNER_SESSION_NEEDED,
       Lands::Nothing, SESSION_PRIVATE_AREA},
      {"area command, CD-owners session", cdOwners, area(kRemovable), false, STATUS_CD_OWNER_SESSION_NEEDED,
       Lands::Nothing, SESSION_CD_OWNERS},
      {"CD command, CD-owners session: deciphered by the drive", cdOwners, cd, true, STATUS_OK, Lands::Plain,
       SESSION_CD_OWNERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each row a new drive with zeroed storage and no session. Otherwise a page written by
    // one row would break the Nothing check of a later one.
    TearDown();
    SetUp();
    ASSERT_EQ(c.setUp(*this), STATUS_OK);
    CQ5HAWritePageCmd pageWrite(kPage, page.data());
    CQ5CDWriteBuffer cdWrite(kCd, 0, 1);
    // The block is copied into the command's buffer, so enciphering that buffer leaves the
    // original intact for the comparison below.
    std::copy(block.begin(), block.end(), cdWrite.getData());
    EXPECT_EQ(c.run(*this, pageWrite, cdWrite), c.status);
    const Bytes landed = c.cdCommand ? cdBlock() : storedPage();
    const Bytes& sentData = c.cdCommand ? block : page;
    switch (c.lands) {
      case Lands::Nothing:
        EXPECT_EQ(landed, Bytes(landed.size(), 0));
        break;
      case Lands::Plain:
        EXPECT_EQ(landed, sentData);
        break;
      case Lands::Ciphered:
        EXPECT_NE(landed, sentData);
        EXPECT_NE(landed, Bytes(landed.size(), 0));
        break;
    }
    EXPECT_EQ(q5->service().getState(), c.stateAfter);
    // The drive's view has to agree with the service: its session is open exactly when the service
    // is not closed.
    EXPECT_EQ(q5->session().open, c.stateAfter != SESSION_CLOSED);
    // Returns STATUS_OK for the closed rows as well, since ending nothing is no error.
    EXPECT_EQ(q5->service().terminate(), STATUS_OK);
  }
}

TEST_F(ServiceTest, AreaCommandWithoutDataRunsPlainOutsideASession) {
  // Drops the commands sent during set-up, so the journal holds only what the executor sends.
  q5->drive.journal().clear();
  CQ5PrivateCommand noData(0, 0x89, DIRECTION_NONE, NO_LUN, 0);
  CDomainAddress address = addressOf(kRemovable);
  EXPECT_EQ(AreaExec(q5->device.get())(address, noData, *handle), STATUS_OK);
  // With no data there is nothing to encipher, so the executor neither opens nor starts a session:
  // the command's own code is the only one the drive sees.
  EXPECT_EQ(q5->codes(), std::vector<std::uint16_t>{0x89});
}

TEST_F(ServiceTest, CallerKeyCdOwnersSessionWritesBlocksThatReachTheLunPlain) {
  ASSERT_EQ(openCdOwners(), STATUS_OK);
  DWORD type = 0;
  EXPECT_EQ(q5->service().getSecureSessionType(type), STATUS_OK);
  EXPECT_EQ(type, SECURE_SESSION_CD_OWNERS);
  const Bytes blocks = pattern(3 * Q5_CD_BLOCK_SIZE, 3);
  // Three blocks from block 4 on. The check below therefore reads from byte offset 4 *
  // Q5_CD_BLOCK_SIZE.
  CQ5CDWriteBuffer write(kCd, 4, 3);
  std::copy(blocks.begin(), blocks.end(), write.getData());
  CDomainAddress address = addressOf(kCd);
  EXPECT_EQ(CdExec(q5->device.get())(address, write, *handle), STATUS_OK);
  // The executor enciphers the command's buffer in place under the first 16 bytes of the session
  // key and does not restore it. A caller that sends the same command again would have to fill in
  // the data anew.
  EXPECT_EQ(Bytes(write.getData(), write.getData() + blocks.size()),
            opensslAes(dir, blocks, q5->service().getSessionKey(), false))
      << "the outgoing buffer stays enciphered";
  Bytes onLun(blocks.size());
  ASSERT_TRUE(q5->drive.readLun(kCd, 4 * Q5_CD_BLOCK_SIZE, onLun));
  EXPECT_EQ(onLun, blocks);
}

TEST_F(ServiceTest, FreshKeyCdOwnersSessionFailsAtTheStartAndLeavesNothingOpen) {
  q5->drive.journal().clear();
  // No key is passed, so the session runs on one that cannot match the owner key the drive holds
  // for the CD.
  EXPECT_EQ(q5->service().open(SECURE_SESSION_CD_OWNERS, addressOf(kCd)), STATUS_SECURE_SESSION_FAILED);
  const auto codes = q5->codes();
  // 0x8B is the command that starts a session for a domain. Finding it in the journal shows that
  // the failure came at that last step and not earlier.
  EXPECT_NE(std::find(codes.begin(), codes.end(), 0x8B), codes.end());
  EXPECT_EQ(q5->service().getState(), SESSION_CLOSED);
  EXPECT_FALSE(q5->service().isSessionOpen());
  EXPECT_FALSE(q5->session().open);
  // A failed open has to undo everything: the service state, the session on the drive and the
  // named lock. A lock left held would block the next session.
  EXPECT_TRUE(lockFree(q5->lockName(CQ5SecureSession::LOCK_PREFIX)));
}

TEST_F(ServiceTest, SimpleExecutorInAPrivateAreaSessionMatchesOpenssl) {
  // Without an owner key the CD is not locked. A locked CD refuses writes outside its owner's
  // session, and this session is a private-area one.
  q5->drive.setCdOwnerKey(kCd, std::nullopt);
  ASSERT_EQ(q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(kRemovable)), STATUS_OK);
  const BYTE* secret = q5->service().getSessionKey();
  ASSERT_NE(secret, nullptr);
  const Bytes block = pattern(Q5_CD_BLOCK_SIZE, 4);
  CQ5CDWriteBuffer write(kCd, 0, 1);
  std::copy(block.begin(), block.end(), write.getData());
  EXPECT_EQ(SimpleExec(q5->device.get())(write, *handle), STATUS_OK);
  // Unlike in a CD-owners session, the drive does not decipher here, so the LUN keeps the
  // ciphertext as it arrived.
  EXPECT_EQ(cdBlock(), opensslAes(dir, block, secret, false));

  const Bytes page = pattern(512, 5);
  // Put into storage directly and plain. The drive returns it as it is and the executor deciphers
  // the reply, so the caller receives openssl's decipherment of the plain page, not the page
  // itself.
  q5->drive.setHiddenPage(kPage, page);
  Bytes reply(512);
  CQ5HAReadPageCmd read(kPage, 0, reply.data());
  EXPECT_EQ(SimpleExec(q5->device.get())(read, *handle), STATUS_OK);
  EXPECT_EQ(reply, opensslAes(dir, page, secret, true));
}

TEST_F(ServiceTest, TerminationFollowsTheSession) {
  EXPECT_EQ(q5->service().terminate(), STATUS_OK) << "nothing open";
  ASSERT_EQ(q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(kRemovable)), STATUS_OK);
  EXPECT_EQ(q5->service().getLun(), kRemovable);
  // Makes the drive reject the command that ends the session.
  q5->drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x89));
  EXPECT_EQ(q5->service().terminate(), STATUS_SECURE_SESSION_FAILED);
  // The error is reported, but the service still forgets the session, its LUN and its lock.
  // Keeping them would leave the service stuck in a session it cannot end.
  EXPECT_EQ(q5->service().getState(), SESSION_CLOSED);
  EXPECT_EQ(q5->service().getLun(), INVALID_DOMAIN_INDEX);
  EXPECT_EQ(q5->service().terminate(), STATUS_OK) << "twice";
  EXPECT_TRUE(lockFree(q5->lockName(CQ5SecureSession::LOCK_PREFIX)));
}

TEST_F(ServiceTest, OpenFormsAnswerByState) {
  // Null key material is turned down in both forms that take a key, with and without a domain
  // address.
  EXPECT_EQ(q5->service().open(nullptr, ownerKey.blob.data(), ownerExponent.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(q5->service().open(SECURE_SESSION_CD_OWNERS, addressOf(kCd), ownerKey.modulus.data(), nullptr,
                               ownerExponent.data()),
            STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(q5->service().open(7, addressOf(kRemovable)), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  EXPECT_EQ(q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(kCd)), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  // An index with no domain behind it is an address error, whereas the two calls above name an
  // existing domain with a type that does not fit it.
  EXPECT_EQ(q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(9)), STATUS_ILLEGAL_DOMAIN_ADDRESS);
  // The form without a domain only opens the session. It stays in SESSION_OPEN until
  // initializeSession() starts it for a domain.
  ASSERT_EQ(q5->service().open(ownerKey.modulus.data(), ownerKey.blob.data(), ownerExponent.data()), STATUS_OK);
  EXPECT_EQ(q5->service().getState(), SESSION_OPEN);
  EXPECT_EQ(q5->service().open(), STATUS_SECURE_SESSION_FAILED) << "one session at a time";
  CQ5PSSStartCDOwnersSecureSessionCmd start(kCd);
  // The session was opened with the owner's key, so the drive accepts the start for the CD.
  EXPECT_EQ(q5->service().initializeSession(start, SECURE_SESSION_CD_OWNERS, kCd), STATUS_OK);
  EXPECT_EQ(q5->service().getState(), SESSION_CD_OWNERS);
  EXPECT_EQ(q5->service().getLun(), kCd);
  // A session can be started once: it has left SESSION_OPEN, so a second start fails even with the
  // same command and type.
  EXPECT_EQ(q5->service().initializeSession(start, SECURE_SESSION_CD_OWNERS), STATUS_SECURE_SESSION_FAILED);
  EXPECT_EQ(q5->service().terminate(), STATUS_OK);
}

TEST_F(ServiceTest, ClonesShareTheSession) {
  auto clone = q5->service().clone();
  // A cast to a reference throws if the clone has another type, which ends the test here.
  auto& copy = dynamic_cast<CSecureSessionServiceImpl&>(*clone);
  ASSERT_EQ(q5->service().open(), STATUS_OK);
  EXPECT_TRUE(copy.isSessionOpen());
  // Compares pointers, not key bytes: both objects must hand out the same key buffer, and below
  // the same mutex, so users of either one exclude each other.
  EXPECT_EQ(copy.getSessionKey(), q5->service().getSessionKey());
  EXPECT_EQ(&copy.getMutex(), &q5->service().getMutex());
  EXPECT_EQ(q5->service().terminate(), STATUS_OK);
}

TEST_F(ServiceTest, DirectCommunicationRunsOnItsHeldHandle) {
  CDirectCommunicationImpl direct(0, q5->device.get());
  EXPECT_EQ(direct.openDevice(CDirectCommunicationImpl::OPEN_CD), STATUS_ERROR) << "the record has no CD path";
  EXPECT_EQ(direct.openDevice(0), STATUS_OK) << "a second open replaces the held handle";
  ASSERT_EQ(q5->service().open(), STATUS_OK);
  const Bytes page = pattern(512, 6);
  CQ5HAWritePageCmd write(kPage, page.data());
  // The session is open but not started, so the command is refused just as the simple executor
  // refuses it.
  EXPECT_EQ(direct.executePrivateCommand(write), STATUS_SECURE_SESSION_NOT_INITIALIZED);
  CQ5PSSStartPrivateAreaSecureSessionCmd start(kRemovable);
  EXPECT_EQ(direct.initializeSession(start, SECURE_SESSION_PRIVATE_AREA), STATUS_OK);
  // The same command object as in the refused call. Had that call already enciphered the data, it
  // would now be enciphered twice and the page would not match openssl's result.
  EXPECT_EQ(direct.executePrivateCommand(write), STATUS_OK);
  EXPECT_EQ(storedPage(), opensslAes(dir, page, q5->service().getSessionKey(), false));
  EXPECT_EQ(direct.closeDevice(), STATUS_OK);
  EXPECT_EQ(q5->service().terminate(), STATUS_OK);

  sim::DriveDescription unlisted = sim::DriveDescription::q5();
  // With these two entries gone from the drive's service list, the start is answered with
  // STATUS_NOT_SUPPORTED.
  std::erase(unlisted.services, sim::ServiceEntry{10, 1});
  std::erase(unlisted.services, sim::ServiceEntry{4, 1});
  PluggedDrive bare(unlisted, false);
  CDirectCommunicationImpl withoutService(0, bare.device.get());
  EXPECT_EQ(withoutService.initializeSession(start, SECURE_SESSION_PRIVATE_AREA), STATUS_NOT_SUPPORTED);
}

// The index is checked against the drive's two domains and the type against the domain found
// there. DT_ALL accepts either domain, but it does not rescue an index that has none, such as 2 or
// 255.
TEST_F(ServiceTest, DomainCheckAnswersByIndexAndType) {
  const struct {
    BYTE index;
    DWORD type;
    STATUS status;
  } cases[] = {
      {0, DT_REMOVABLE, STATUS_OK},
      {1, DT_CD, STATUS_OK},
      {1, DT_ALL, STATUS_OK},
      {0, DT_CD, STATUS_DOMAIN_TYPE_NOT_SUPPORTED},
      {0, DT_INVALID, STATUS_DOMAIN_TYPE_NOT_SUPPORTED},
      {2, DT_ALL, STATUS_ILLEGAL_DOMAIN_ADDRESS},
      {255, DT_ALL, STATUS_ILLEGAL_DOMAIN_ADDRESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.index) << " type " << c.type);
    EXPECT_EQ(q5::CConfigServiceImpl::ValidateDomain(q5->device.get(), c.index, c.type), c.status);
    // The form that takes a handle has to give the same answers as the one that does without.
    EXPECT_EQ(q5::CConfigServiceImpl::ValidateDomain(q5->device.get(), *handle, c.index, c.type), c.status);
  }
  CDeviceHandle closed(q5->device.get(), true, GENERIC_READ, FILE_SHARE_READ);
  // Index 0 with DT_ALL would pass on a working handle. If the domains cannot be read through the
  // handle, the answer is the same as for an unknown index.
  EXPECT_EQ(q5::CConfigServiceImpl::ValidateDomain(q5->device.get(), closed, 0, DT_ALL), STATUS_ILLEGAL_DOMAIN_ADDRESS);
  EXPECT_EQ(q5::CConfigServiceImpl::ValidateDomain(nullptr, 0, DT_ALL), STATUS_NOT_SUPPORTED);
  sim::DriveDescription unlisted = sim::DriveDescription::q5();
  std::erase(unlisted.services, sim::ServiceEntry{10, 1});
  std::erase(unlisted.services, sim::ServiceEntry{4, 1});
  PluggedDrive bare(unlisted, false);
  EXPECT_EQ(q5::CConfigServiceImpl::ValidateDomain(bare.device.get(), 0, DT_ALL), STATUS_NOT_SUPPORTED);
}

// The drive's CD lock as the vendor commands reach it: the owner key, the
// unlock inside the owner's session, the writes the lock guards and the
// session starts it decides.
class CdLockTest : public ServiceTest {
 public:
  void SetUp() override {
    ServiceTest::SetUp();
    // Removes the key the base fixture registered, so these tests begin with an unlocked CD and
    // lock it through the vendor command itself.
    q5->drive.setCdOwnerKey(kCd, std::nullopt);
  }
  // A vendor command sent straight to the drive: its status.
  sim::VendorStatus vendor(std::uint16_t code, std::initializer_list<BYTE> params, Bytes data = {},
                           sim::DataDirection direction = sim::DataDirection::Out) {
    sim::VendorCommand command;
    command.code = code;
    std::copy(params.begin(), params.end(), command.params.begin());
    // Without data the direction is None, whatever the caller passed.
    command.direction = data.empty() ? sim::DataDirection::None : direction;
    command.data = data;
    // Bypasses the services on the host, so tests see the drive's raw status and data goes out as
    // given, with no enciphering.
    return q5->drive.executeVendor(sim::Transport::Hid, {}, command).status;
  }
  // Sends the owner's public key as one block, the modulus directly followed by the exponent. The
  // LUN travels in the parameters.
  sim::VendorStatus lock(BYTE lun, const cryptotest::OpensslRsaKey& key) {
    const sim::RsaPublicKey owner = publicKeyOf(key);
    Bytes data(owner.modulus.begin(), owner.modulus.end());
    data.insert(data.end(), owner.exponent.begin(), owner.exponent.end());
    return vendor(0x40, {lun}, data);
  }
  sim::VendorStatus writeBlock(const Bytes& block) { return vendor(0x42, {kCd, 0, 0, 0, 0, 0, 0, 0, 1}, block); }
  // Reads the flag from the firmware state, so it shows what the drive holds and not what a
  // command reported.
  bool locked() const { return (q5->drive.firmwareState().domains[kCd].flags & sim::kDomainCdLocked) != 0; }
};

TEST_F(CdLockTest, TheOwnerKeyLocksTheCdAndOnlyItsSessionUnlocksIt) {
  EXPECT_EQ(lock(kRemovable, ownerKey), 1) << "no CD domain";
  q5->drive.setCdLockFailure(true);
  // A lock that fails midway must leave the CD unlocked, and the same command has to work once the
  // failure is switched off.
  EXPECT_EQ(lock(kCd, ownerKey), 4);
  EXPECT_FALSE(locked());
  q5->drive.setCdLockFailure(false);
  ASSERT_EQ(lock(kCd, ownerKey), 0);
  EXPECT_TRUE(locked());
  EXPECT_EQ(q5->drive.firmwareState().cdOwnerKeys.at(kCd), publicKeyOf(ownerKey));
  EXPECT_EQ(lock(kCd, ownerKey), 2) << "already locked";

  const Bytes block = pattern(Q5_CD_BLOCK_SIZE, 7);
  EXPECT_EQ(writeBlock(block), 1) << "a locked CD outside its owner's session";
  EXPECT_EQ(cdBlock(), Bytes(Q5_CD_BLOCK_SIZE, 0));
  EXPECT_EQ(vendor(0x41, {kCd}), 1);
  ASSERT_EQ(q5->service().open(SECURE_SESSION_PRIVATE_AREA, addressOf(kRemovable)), STATUS_OK);
  // Being in a session is not enough to unlock: a private-area session gets the same status as no
  // session at all.
  EXPECT_EQ(vendor(0x41, {kCd}), 1) << "another session";
  ASSERT_EQ(q5->service().terminate(), STATUS_OK);

  ASSERT_EQ(openCdOwners(), STATUS_OK);
  EXPECT_EQ(vendor(0x41, {kCd}), 0);
  EXPECT_FALSE(locked());
  // Unlocking also drops the owner key, so the CD can later be locked with a different one.
  EXPECT_TRUE(q5->drive.firmwareState().cdOwnerKeys.empty());
  // Ended before the plain write, because in a CD-owners session the drive deciphers incoming
  // blocks and would store something other than the block sent.
  ASSERT_EQ(q5->service().terminate(), STATUS_OK);
  EXPECT_EQ(writeBlock(block), 0) << "an unlocked CD takes plain data";
  EXPECT_EQ(cdBlock(), block);
  EXPECT_EQ(q5->drive.lunStatus(kCd).ready, sim::ReadyState::UnitAttention) << "each write changes the medium";
}

TEST_F(CdLockTest, SessionStartsNeedTheirDomain) {
  const cryptotest::OpensslRsaKey other = cryptotest::OpensslRsaKey::make(dir, "other", 65537);
  const std::array<BYTE, 64>& exponent = ownerExponent;
  // The second parameter is the kind of start: 2 for the CD owners, 3 for a private area.
  const auto start = [&](BYTE lun, BYTE type) { return vendor(0x8B, {lun, type, 0, 0, 0}); };
  EXPECT_EQ(start(kCd, 2), 1) << "no open session";
  ASSERT_EQ(q5->service().open(other.modulus.data(), other.blob.data(), exponent.data()), STATUS_OK);
  // Kind 2 needs a locked CD and kind 3 a removable domain. LUN 0 can never be locked as a CD, so
  // it gets the same 4, and index 2, which has no domain, gets the same 2 as the CD.
  EXPECT_EQ(start(kCd, 2), 4) << "the CD is not locked";
  EXPECT_EQ(start(kRemovable, 2), 4);
  EXPECT_EQ(start(kCd, 3), 2) << "no removable domain";
  EXPECT_EQ(start(2, 3), 2);
  ASSERT_EQ(q5->service().terminate(), STATUS_OK);

  ASSERT_EQ(lock(kCd, ownerKey), 0);
  ASSERT_EQ(q5->service().open(other.modulus.data(), other.blob.data(), exponent.data()), STATUS_OK);
  // The CD is locked now, but the session was opened with a key other than the stored owner key.
  EXPECT_EQ(start(kCd, 2), 8) << "another key";
  // Runs in the session whose start was just refused, so a refusal leaves the session open and
  // free to start for another domain.
  EXPECT_EQ(start(kRemovable, 3), 0) << "a removable domain without a private area";
  ASSERT_EQ(q5->service().terminate(), STATUS_OK);
  EXPECT_EQ(openCdOwners(), STATUS_OK);
  EXPECT_EQ(q5->session().kind, sim::SessionKind::CdOwners);
}

TEST_F(SessionTest, OlderFamilyPassThroughInATokenSessionGivesTheSerialInClear) {
  PluggedDrive kav(kavDrive("4.30"));
  CKAVSecureSession session(kav.device.get());
  CDriveHandle handle(*kav.device);
  CKAVPrivateCommand init(0, 0x110, DIRECTION_OUT, NO_LUN);
  CKAVGetParamsCommand params;
  // Clears the codes sent when the drive was plugged in, so the last entry checked below comes
  // from this run.
  kav.drive.journal().clear();
  EXPECT_EQ(ExecuteInSecureSession(params, handle, init, session), STATUS_OK);
  EXPECT_EQ(params.getSerialNumber(), "KAV0000000000001");
  EXPECT_FALSE(session.isOpen()) << "closed again";
  EXPECT_EQ(kav.codes().back(), 0x109);

  kav.drive.setSessionKnobs({.refuseHostProof = true});
  // Here a refused proof makes the whole call fail. There is no plain fallback such as the area
  // executor has.
  EXPECT_EQ(ExecuteInSecureSession(params, handle, init, session), STATUS_SECURE_SESSION_FAILED);
}

}  // namespace
