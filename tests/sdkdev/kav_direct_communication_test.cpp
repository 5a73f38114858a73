// The older family's direct communication on a plugged KAV drive (Windows
// XP SP2, administrator): plain commands on held and own handles, commands
// inside each kind of secure session, and the session a context shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KavFixture.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/SCSICommands.h"
#include "kav/DirectCommunicationImpl.h"
#include "session/SecureSessionContext.h"

namespace {

using namespace vorn;

class KavDirect : public sdktest::KavDriveTest {
 protected:
  // Hides the base's function of the same name and goes straight to the service. It gives null
  // when no device came up, so each test checks it first.
  kav::CDirectCommunicationImpl* plugged() {
    CUFDImpl* device = KavDriveTest::plugged("4.30");
    return device ? &service<kav::CDirectCommunicationImpl>(*device) : nullptr;
  }
  bool sent(std::uint16_t code) const {
    const std::vector<std::uint16_t> all = codes();
    return std::find(all.begin(), all.end(), code) != all.end();
  }
};

TEST_F(KavDirect, PlainCommandsRunOnHeldAndOwnHandles) {
  kav::CDirectCommunicationImpl* direct = plugged();
  ASSERT_NE(direct, nullptr);
  // Kind 0 opens nothing beforehand, so the commands must use a handle of their own. The other
  // kinds run on the held handle, and OPEN_CD is opened while the one of kind 2 is still held.
  for (const DWORD kind : {0u, 2u, kav::CDirectCommunicationImpl::OPEN_CD}) {
    SCOPED_TRACE(kind);
    if (kind != 0) {
      ASSERT_EQ(direct->openHandle(kind), STATUS_OK);
      EXPECT_TRUE(direct->isHandleOpen());
    }
    CSCSIInquiryCommand inquiry;
    EXPECT_EQ(direct->executeSCSI(inquiry), STATUS_OK);
    // The inquiry reply has room for four revision characters, so only that much of the drive's
    // revision can match.
    EXPECT_EQ(inquiry.getProductRevision(), m_kav->identity().revision.substr(0, 4));
    CKAVGetParamsCommand params;
    EXPECT_EQ(direct->executePrivate(params), STATUS_OK);
    EXPECT_EQ(params.getSerialNumber(), m_kav->identity().serial);
  }
  EXPECT_EQ(direct->closeHandle(), STATUS_OK);
  EXPECT_FALSE(direct->isHandleOpen());

  // Built without a device, so both opening a handle and running a command must report that
  // nothing is connected.
  kav::CDirectCommunicationImpl lone;
  CKAVGetParamsCommand params;
  EXPECT_EQ(lone.openHandle(2), STATUS_DEVICE_NOT_CONNECTED) << "no owning device";
  EXPECT_EQ(lone.executePrivate(params), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(KavDirect, EachContextKindStartsItsSession) {
  kav::CDirectCommunicationImpl* direct = plugged();
  ASSERT_NE(direct, nullptr);
  // Context kinds with the command that starts each kind's session. The rest of the command
  // sequence is the same for all three.
  const struct {
    DWORD kind;
    std::uint16_t init;
  } cases[] = {{1, 0xBB8}, {2, 0x110}, {7, 0x352}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    CSecureSessionContext context(c.kind);
    ASSERT_EQ(direct->attachSession(context), STATUS_OK);
    ASSERT_NE(context.getSession(), nullptr);
    // Cleared after attaching, so the whole opening sequence seen below belongs to the execute
    // call: attaching alone does not open the session.
    m_kav->journal().clear();
    CKAVGetParamsCommand params;
    EXPECT_EQ(direct->executeInSecureSession(params, context), STATUS_OK);
    // Eight commands common to all kinds, the kind's own one, then 0x100 for the parameters and
    // 0x109 to end the session.
    const std::vector<std::uint16_t> expected = {0x101, 0x102, 0x103, 0x104, 0x105, 0x106,
                                                 0x107, 0x108, c.init,  0x100, 0x109};
    EXPECT_EQ(codes(), expected);
    EXPECT_FALSE(direct->isSessionOpen()) << "closed by the call that opened it";
  }
}

TEST_F(KavDirect, ATokenSessionCiphersBothDataPhases) {
  kav::CDirectCommunicationImpl* direct = plugged();
  ASSERT_NE(direct, nullptr);
  CSecureSessionContext context(CSecureSessionContext::TOKEN_SESSION);
  ASSERT_EQ(direct->attachSession(context), STATUS_OK);

  // The phase from the drive to the host: the serial number is only right if the reply was
  // deciphered correctly.
  CKAVGetParamsCommand params;
  ASSERT_EQ(direct->executeInSecureSession(params, context), STATUS_OK);
  EXPECT_EQ(params.getSerialNumber(), m_kav->identity().serial);

  // Read outside the session, as the base for the changed configuration. The drive must start
  // unprotected, or the last check would prove nothing.
  CKAVGetCurrFixConfigCommand current;
  ASSERT_EQ(direct->executePrivate(current), STATUS_OK);
  ASSERT_FALSE(current.isWriteProtected());
  CKAVSetKavFixConfigCommand set(current);
  // Adds the one flag to those LUN 0 already has, so its other settings are written back as read.
  set.setLunFlags(0, set.getLunFlags(0) | CKAVGetCurrFixConfigCommand::WRITE_PROTECTED);
  ASSERT_EQ(direct->executeInSecureSession(set, context), STATUS_OK);
  // Asks the simulated drive itself, which shows that it deciphered the data sent to it.
  EXPECT_TRUE(m_kav->lunStatus(0).writeProtected);
}

TEST_F(KavDirect, NoSessionPossibleAnswers206) {
  kav::CDirectCommunicationImpl* direct = plugged();
  ASSERT_NE(direct, nullptr);
  CSecureSessionContext unattached(CSecureSessionContext::VENDOR_SESSION);
  CKAVGetParamsCommand params;
  EXPECT_EQ(direct->executeInSecureSession(params, unattached), STATUS_SECURE_SESSION_FAILED);

  sim::SessionKnobs knobs;
  // Makes the drive turn down the host during the opening, so an attached context fails as well.
  knobs.refuseHostProof = true;
  m_kav->setSessionKnobs(knobs);
  CSecureSessionContext context(CSecureSessionContext::VENDOR_SESSION);
  ASSERT_EQ(direct->attachSession(context), STATUS_OK);
  // Once with the call's own handle and once with a held one.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    if (held) {
      ASSERT_EQ(direct->openHandle(2), STATUS_OK);
    }
    m_kav->journal().clear();
    EXPECT_EQ(direct->executeInSecureSession(params, context), STATUS_SECURE_SESSION_FAILED);
    // The command must not go out in plain when its session could not be opened.
    EXPECT_FALSE(sent(0x100));
  }
}

TEST_F(KavDirect, AContextKeepsItsSessionAfterTheServiceIsGone) {
  kav::CDirectCommunicationImpl* direct = plugged();
  ASSERT_NE(direct, nullptr);
  CSecureSessionContext context(CSecureSessionContext::TOKEN_SESSION);
  {
    // The clone that attaches the session is destroyed at the end of this block, while the context
    // lives on outside it. The session must still work when another service object uses the
    // context.
    std::unique_ptr<CKAVAPI> copy = direct->clone();
    ASSERT_EQ(static_cast<kav::CDirectCommunicationImpl&>(*copy).attachSession(context), STATUS_OK);
  }
  ASSERT_NE(context.getSession(), nullptr);
  CKAVGetParamsCommand params;
  EXPECT_EQ(direct->executeInSecureSession(params, context), STATUS_OK);
  EXPECT_EQ(params.getSerialNumber(), m_kav->identity().serial);
}

}  // namespace
