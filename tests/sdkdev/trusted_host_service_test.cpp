// The trusted host service against a plugged Q5 drive whose private area the
// private area service made: the PC id's expansion (held against basenc and
// fold), host ids that open the area without the password (the drive
// refusing them outside a session), the drive's refusals and the pulse.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <random>

#include "PrivateAreaFixture.h"
#include "TestSupport.h"
#include "logger/Log.h"
#include "q5/SecureSessionServiceImpl.h"
#include "q5/TrustedImpl.h"
#include "sim/FaultRules.h"
#include "sim/Sense.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using namespace q5test;

using PcId = std::array<BYTE, CTrustedImpl::PC_ID_SIZE>;
using Expanded = std::array<BYTE, CTrustedImpl::EXPANDED_PC_ID_SIZE>;
using HostId = std::array<BYTE, CTrustedImpl::HOST_ID_SIZE>;

// Helpers here hand back the service's STATUS instead of asserting it, so that one helper serves
// both the tests that expect success and those that expect a refusal.
class TrustedHostTest : public PrivateAreaTest {
 public:
  CTrustedImpl& trusted() { return service<CTrustedImpl>(); }
  // A drive with a 16 MiB private area (digests outside sessions refused),
  // a file written inside it, logged out.
  void plugWithArea() {
    plugDrive("2.30", true);
    ASSERT_EQ(configure(16 * kMiB), STATUS_OK);
    ASSERT_EQ(login(), STATUS_OK);
    ASSERT_TRUE(writeFile(L"inside.txt", "inside"));
    // The area must end up closed: a file or a logged-in flag seen later then proves that the
    // trusted login opened it.
    ASSERT_EQ(logout(), STATUS_OK);
  }
  STATUS createId(const PcId& pc, HostId& host, LPCWSTR password = kPassword) {
    CDomainAddress removable = address(kRemovable);
    return trusted().createDeviceId(removable, password, pc.data(), host.data());
  }
  STATUS trustedLogin(const PcId& pc, const HostId& host, bool lock = false) {
    CDomainAddress removable = address(kRemovable);
    return trusted().login(removable, pc.data(), host.data(), lock);
  }
  // The output buffer is the first argument and the PC id the second. The check is an EXPECT
  // because ASSERT macros need a function that returns void.
  Expanded expanded(const PcId& pc) {
    Expanded out{};
    EXPECT_EQ(trusted().expandPCID(out.data(), pc.data()), STATUS_OK);
    return out;
  }
  // Returns a copy of the simulated drive's records, so each call shows the table as it stands at
  // that moment.
  std::vector<sim::TrustedHost> table() const { return areaState().trustedHosts; }

  PcId pc{0x51, 0x35, 0x00, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
};

// The 112 bits in groups of 7, each followed by a 0 bit, as coreutils cut them.
Expanded byTools(const fs::path& folder, const PcId& pc) {
  const fs::path file = folder / "pcid.bin";
  // The stream is a temporary, destroyed at the end of this statement; the file is therefore
  // flushed and closed before basenc reads it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pc.data()), pc.size());
  // With -w0 basenc puts in no line breaks of its own, so the newlines in the output are those of
  // fold. The 112 bits give 16 groups.
  const ToolRun bits = run("basenc --base2msbf -w0 " + shellQuoted(file) + " | fold -w7");
  Expanded out{};
  std::size_t i = 0;
  std::size_t at = 0;
  while (i < out.size() && at < bits.output.size()) {
    const std::size_t end = bits.output.find('\n', at);
    // The added 0 fills the group to eight digits with the data in the upper seven. For 0x51 0x35
    // the bits 0101000 1001101 become 0x50 and 0x9A. For a last group without a newline, substr
    // cuts the oversized length at the end of the text.
    const std::string group = bits.output.substr(at, end - at) + "0";
    out[i++] = static_cast<BYTE>(std::stoi(group, nullptr, 2));
    at = end == std::string::npos ? bits.output.size() : end + 1;
  }
  return out;
}

TEST_F(TrustedHostTest, ThePcIdIsCutIntoSevenBitGroups) {
  plugDrive();
  // Hand-made vectors that pin the bit order. All ones give 1111111 plus 0, which is 0xFE. The top
  // bit of 0x80 leads group 0, so it stays 0x80. The low bit of 0x01 is bit 7, the first bit of
  // group 1, so it moves to output byte 1 as 0x80.
  const struct {
    PcId pc;
    Expanded want;
  } vectors[] = {
      {[] { PcId p; p.fill(0xFF); return p; }(), [] { Expanded e; e.fill(0xFE); return e; }()},
      {PcId{0x80}, Expanded{0x80}},
      {PcId{0x01}, Expanded{0x00, 0x80}},
  };
  for (const auto& v : vectors) EXPECT_EQ(expanded(v.pc), v.want);
  // The fixed seed yields the same eight ids on every run, so a failure can be repeated by its
  // index.
  std::mt19937 engine(32);
  for (int i = 0; i < 8; ++i) {
    PcId random;
    for (BYTE& b : random) b = static_cast<BYTE>(engine());
    EXPECT_EQ(expanded(random), byTools(folder(), random)) << i;
  }
  Expanded out{};
  EXPECT_EQ(trusted().expandPCID(nullptr, pc.data()), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(trusted().expandPCID(out.data(), nullptr), STATUS_WRONG_PARAMETERS);
}

TEST_F(TrustedHostTest, AHostIdOpensTheAreaWithoutThePassword) {
  plugWithArea();
  HostId host{};
  ASSERT_EQ(createId(pc, host), STATUS_OK);
  ASSERT_EQ(table().size(), 1u);
  const Expanded sent = expanded(pc);
  // The drive's record holds the expanded form of the PC id, not the 14 raw bytes. The comparison
  // runs over the length of the expanded id.
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), table()[0].pcId.begin()));
  EXPECT_TRUE(std::equal(host.begin(), host.end(), table()[0].hostId.begin()));

  // The poll thread logs too: the debugger output's capture takes both.
  const sdktest::DebugCapture log;
  ASSERT_EQ(trustedLogin(pc, host), STATUS_OK);
  EXPECT_TRUE(configuration().loggedIn);
  EXPECT_TRUE(exists(L"inside.txt")) << "the pulse showed the private part";
  // The length of 32768 sectors of 512 bytes is the 16 MiB that plugWithArea configured.
  const ToolRun fsck = fsckPart(98304, 32768);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  const std::wstring said = std::wstring(L"Q5: CTrustedImpl::login(): login status is ") + StatusToString(STATUS_OK);
  EXPECT_FALSE(log.linesWith(said).empty());
}

TEST_F(TrustedHostTest, TheDriveRefusesWhatItDoesNotKnow) {
  plugWithArea();
  HostId host{};
  ASSERT_EQ(createId(pc, host), STATUS_OK);
  // One flipped bit makes each wrong id, so a refusal shows that the whole value is compared and
  // not just its shape.
  HostId wrongHost = host;
  wrongHost[5] ^= 0x40;
  PcId otherPc = pc;
  otherPc[0] ^= 0x80;
  HostId unused{};
  struct Case {
    const char* what;
    std::function<STATUS(TrustedHostTest&)> call;
    STATUS status;
    const wchar_t* lastError;  // null: not read
  };
  // The order matters: all cases run on the same drive, and its count of failed attempts carries
  // over from one to the next. The last case needs the failures before it; moved to the front, the
  // right pair would open the area.
  const std::vector<Case> cases = {
      {"a wrong host id", [&](TrustedHostTest& t) { return t.trustedLogin(pc, wrongHost); },
       STATUS_COMMUNICATION_FAILURE, L"Command: TH__Open_Private_Area Error code: INCORRECT_TH_ID_OR_PC_ID"},
      {"another PC id", [&](TrustedHostTest& t) { return t.trustedLogin(otherPc, host); },
       STATUS_COMMUNICATION_FAILURE, L"Command: TH__Open_Private_Area Error code: INCORRECT_TH_ID_OR_PC_ID"},
      {"a wrong password", [&](TrustedHostTest& t) { return t.createId(pc, unused, L"wrong"); },
       STATUS_COMMUNICATION_FAILURE, L"Command: TH__Create_Trusted_Host_ID Error code: PRIVATE_AREA_PSWD_INCORRECT"},
      {"two more wrong ids reach the limit", [&](TrustedHostTest& t) {
         t.trustedLogin(pc, wrongHost);
         return t.trustedLogin(pc, wrongHost);
       }, STATUS_COMMUNICATION_FAILURE, nullptr},
      {"the right pair at the limit", [&](TrustedHostTest& t) { return t.trustedLogin(pc, host); },
       STATUS_COMMUNICATION_FAILURE, L"Command: TH__Open_Private_Area Error code: NOA_EQ_TO_MAXNOA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(*this), c.status);
    // A null text skips this check; the case that reaches the limit is held to its status alone.
    if (c.lastError) {
      EXPECT_EQ(lastErrorText(), c.lastError);
    }
    // Checked after each case, so that no refusal, not even that of the right pair at the limit,
    // leaves the area open.
    EXPECT_FALSE(configuration().loggedIn);
  }
}

TEST_F(TrustedHostTest, AreasWithoutTheirHostsAreRefusedBeforeAnyOpenCommand) {
  plugDrive();
  HostId host{};
  // The journal is emptied so that the two checks on sent commands cover just the calls below, not
  // what plugging the drive sent.
  q5->drive.journal().clear();
  EXPECT_EQ(createId(pc, host), STATUS_CONFIGURATION_ERROR) << "no private area";
  EXPECT_EQ(trustedLogin(pc, host), STATUS_CONFIGURATION_ERROR);
  EXPECT_TRUE(sent(0xC0).empty());
  EXPECT_TRUE(sent(0xC2).empty());
  CDomainAddress cdDomain = address(kCd);
  EXPECT_EQ(trusted().login(cdDomain, pc.data(), host.data(), false), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  // Both the domain and the PC id are wrong here, and the answer is the one for parameters: the
  // null check comes before the domain check.
  EXPECT_EQ(trusted().login(cdDomain, nullptr, host.data(), false), STATUS_WRONG_PARAMETERS);

  ASSERT_EQ(configure(16 * kMiB), STATUS_OK);
  ASSERT_EQ(createId(pc, host), STATUS_OK);
  {
    // Opens the area with the password digest through the other login overload, so that the
    // trusted login below meets an area it did not open itself.
    const CMD5Convertor digest(kPassword);
    CDomainAddress removable = address(kRemovable);
    CPrivateAreaExec exec(q5->device);
    ASSERT_EQ(trusted().login(*handle, removable, digest.getData(), exec), STATUS_OK)
        << "the base's login, beside the trusted one";
  }
  q5->drive.journal().clear();
  // An area that is already open counts as success, and the empty journal shows that the pair was
  // not sent to the drive for checking.
  EXPECT_EQ(trustedLogin(pc, host), STATUS_OK) << "already open";
  EXPECT_TRUE(sent(0xC2).empty());

  ASSERT_EQ(logout(), STATUS_OK);
  ASSERT_EQ(configure(32 * kMiB), STATUS_OK);
  EXPECT_TRUE(table().empty()) << "a new area forgets its hosts";
  // The old pair now fails with a communication failure, not a configuration error as at the
  // start: an area exists, so the service goes on to the drive, which no longer knows the pair.
  EXPECT_EQ(trustedLogin(pc, host), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(TrustedHostTest, AFailingPulseLeavesTheAreaOpenAnd205) {
  plugWithArea();
  HostId host{};
  ASSERT_EQ(createId(pc, host), STATUS_OK);
  // The fault is added after the host id is made, so the set-up runs undisturbed. It stays in
  // force for each later command with this code.
  q5->drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x100).always());
  EXPECT_EQ(trustedLogin(pc, host), STATUS_FILE_SYSTEM_REFRESH_FAILURE);
  // The status tells of the failed refresh alone. The login before it stands, so a caller must not
  // take this error to mean that the area is closed.
  EXPECT_TRUE(configuration().loggedIn);
}

TEST_F(TrustedHostTest, ALockedLoginLeavesNoVolumeLocked) {
  plugWithArea();
  HostId host{};
  ASSERT_EQ(createId(pc, host), STATUS_OK);
  handle.reset();  // no other handle on the volume, so that it locks
  // The session opens before the volumes lock: the session service's own
  // handle could not open on a locked volume.
  auto& sessions = service<CSecureSessionServiceImpl>();
  ASSERT_EQ(sessions.open(SECURE_SESSION_PRIVATE_AREA, address(kRemovable)), STATUS_OK);
  ASSERT_EQ(trustedLogin(pc, host, true), STATUS_OK);
  ASSERT_EQ(sessions.terminate(), STATUS_OK);
  EXPECT_TRUE(configuration().loggedIn);
  const std::wstring volume = std::wstring(L"\\\\.\\") + letter(kRemovable) + L":";
  // Windows refuses to open a volume that another handle has locked, so a valid handle here shows
  // that the login released its locks.
  HANDLE writer = CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_TRUE(writeFile(L"after.txt", "after"));
}

}  // namespace
