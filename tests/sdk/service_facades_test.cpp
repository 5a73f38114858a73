// The service facades: look-up on a drive, 501 without a service, and what
// they pass to the implementations. Default world (administrator, privilege
// S: look-ups never wait for private commands to be enabled).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixtures.h"
#include "TestSupport.h"
#include "core/UFDImpl.h"
#include "platform/Machine.h"
#include "q5/CDServiceImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/UtilsImpl.h"
#include "storage/CookieImpl.h"
#include "vorn/SDK.h"
#include "vorn/q5/CD.h"
#include "vorn/q5/ConfigService.h"
#include "vorn/q5/Cookie.h"
#include "vorn/q5/PrivateArea.h"
#include "vorn/q5/Utils.h"

namespace {

using namespace vorn;
using sdktest::record;

// An arbitrary status that stands apart from the SDK codes tested here. Receiving it proves that a
// facade hands the implementation's result back unchanged.
constexpr STATUS ANSWER = static_cast<STATUS>(4242);

// What the implementations were called with, shared by their clones.
using CallLog = std::vector<std::string>;

std::string flagText(bool a) { return a ? "1" : "0"; }

// Stands in for the real implementation and touches no drive: the overridden calls write a line to
// the shared log. The tag goes in front of each line, so a test can tell several instances apart.
class FakeUtils : public q5::CUtilsImpl {
 public:
  FakeUtils(std::shared_ptr<CallLog> log, std::string tag, bool admin = true)
      : CUtilsImpl(1), m_log(std::move(log)), m_tag(std::move(tag)), m_admin(admin) {}
  // Copies the log pointer, the tag and the administrator flag. The copy therefore reports to the
  // same log, and tests can pass temporaries to registerService and still see the calls.
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<FakeUtils>(*this); }
  bool isAdminMode() const override {
    // Logged like the other calls, so a test can see that format asks for the mode before it
    // formats.
    m_log->push_back(m_tag + "isAdminMode");
    return m_admin;
  }
  STATUS format(CDomainAddress&, CFormatConfig&, CProgressCallback*, bool lock, bool removableOnly) override {
    return record("format lock=" + flagText(lock) + " removable=" + flagText(removableOnly));
  }
  STATUS reconnect(bool blocking, bool detachAttach, CStatusCallback* callback) override {
    // Of the callback only its presence is logged; a call without one ends after the two flags, as
    // in "reconnect 11".
    return record("reconnect " + flagText(blocking) + flagText(detachAttach) + (callback ? " callback" : ""));
  }
  STATUS configureWriteProtection(CDomainAddress&, bool protect, bool lock) override {
    return record("protect=" + flagText(protect) + " lock=" + flagText(lock));
  }
  STATUS isWriteProtected(CDomainAddress&, bool& isProtected) override {
    // Written in addition to the status, to show that the facade passes the caller's variable
    // through.
    isProtected = true;
    return record("isWriteProtected");
  }

 private:
  // Inside the class this name hides the sdktest::record function imported at the top of the file,
  // which builds device records.
  STATUS record(const std::string& call) {
    m_log->push_back(m_tag + call);
    return ANSWER;
  }
  std::shared_ptr<CallLog> m_log;
  std::string m_tag;
  bool m_admin;
};

class FakeConfig : public q5::CConfigServiceImpl {
 public:
  explicit FakeConfig(std::shared_ptr<CallLog> log) : CConfigServiceImpl(1), m_log(std::move(log)) {}
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<FakeConfig>(*this); }
  STATUS setDomains(CDomainsContainer&, bool lock, bool format, bool force, CProgressCallback*,
                    CDomainsContainer* blocking) override {
    return record("setDomains lock=" + flagText(lock) + " format=" + flagText(format) + " force=" + flagText(force) +
                  (blocking ? " blocking" : ""));
  }
  STATUS getDomains(CDomainsContainer&) override { return record("getDomains"); }
  STATUS getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize, BYTE mode) override {
    // Differs from the requested size, so a test can tell a filled output from an echoed input:
    // 1000000 comes back as 1000001.
    validSize = size + 1;
    return record("nearest " + std::to_string(type) + " " + std::to_string(size) + " " + std::to_string(mode));
  }
  STATUS getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer&) override {
    return record("ofType " + std::to_string(type));
  }
  STATUS getFreeCapacity(ULONGLONG& freeBytes) override {
    // 5 << 32 is 21474836480. Its low 32 bits are all zero, so a value cut to 32 bits on the way
    // would arrive as 0.
    freeBytes = 5ull << 32;
    return record("free");
  }

 private:
  STATUS record(const std::string& call) {
    m_log->push_back(call);
    return ANSWER;
  }
  std::shared_ptr<CallLog> m_log;
};

class FakeCD : public q5::CCDServiceImpl {
 public:
  explicit FakeCD(std::shared_ptr<CallLog> log) : CCDServiceImpl(1), m_log(std::move(log)) {}
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<FakeCD>(*this); }
  STATUS burnImage(CDomainAddress& address, LPCWSTR path, CProgressCallback*) override {
    // Path and mount point are narrowed character by character, which suits the plain ASCII used
    // in these tests. Three characters of the mount point are read, as in "F:\", so it must be at
    // least that long.
    m_log->push_back("burn " + std::string(path, path + std::wcslen(path)) + " at " +
                     std::string(address.getMountPoint(), address.getMountPoint() + 3));
    return ANSWER;
  }

 private:
  std::shared_ptr<CallLog> m_log;
};

class FakeCookie : public CCookieImpl {
 public:
  // Registers under the name made from id 8, at version 2. The name is what the cookie facade has
  // to find.
  explicit FakeCookie(std::shared_ptr<CallLog> log)
      : CCookieImpl(MakeServiceName(8), 2, L"fake cookie lock "), m_log(std::move(log)) {}
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<FakeCookie>(*this); }
  STATUS readHiddenInt(const char* section, const char* key, int& value) override {
    value = 7;
    return record("int", section, key);
  }
  STATUS readHiddenBinary(const char* section, const char* key, BYTE*, DWORD& length) override {
    // A length other than the 4 bytes passed in by the operations list; the buffer itself is left
    // untouched.
    length = 3;
    return record("read", section, key);
  }
  STATUS writeHiddenBinary(const char* section, const char* key, const BYTE*, DWORD length) override {
    // The length becomes part of the call's name, so writing two bytes is logged as "write2".
    return record("write" + std::to_string(length), section, key);
  }
  STATUS delHiddenEntry(const char* section, const char* key) override { return record("del", section, key); }

 private:
  // The names arrive here already converted to narrow strings. The brackets keep the borders of
  // the two names visible, as in "int [QB App] [Language]", so stray blanks or a swapped order
  // would show.
  STATUS record(const std::string& call, const char* section, const char* key) {
    m_log->push_back(call + " [" + section + "] [" + key + "]");
    return ANSWER;
  }
  std::shared_ptr<CallLog> m_log;
};

class FakePrivateArea : public q5::CPrivateAreaImpl {
 public:
  explicit FakePrivateArea(std::shared_ptr<CallLog> log) : CPrivateAreaImpl(1), m_log(std::move(log)) {}
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<FakePrivateArea>(*this); }
  STATUS getPrivateAreaConfiguration(CDomainAddress&, q5::CPrivateAreaConfiguration& configuration) override {
    configuration.loggedIn = true;
    m_log->push_back("configuration");
    return ANSWER;
  }
  STATUS isConfigured(CDomainAddress&, bool& configured) override {
    configured = true;
    m_log->push_back("isConfigured");
    return ANSWER;
  }
  // This overload with a handle, and the two overrides after it, log nothing and return a status
  // other than ANSWER. A facade that called one of them by mistake would fail the comparison.
  STATUS isConfigured(CDeviceHandle&, CDomainAddress&, bool&) override { return STATUS_NOT_SUPPORTED; }
  STATUS removePrivateArea(CDeviceHandle&, CDomainAddress&, CProgressCallback*, CStatusCallback*, bool,
                           bool) override {
    return STATUS_NOT_SUPPORTED;
  }
  STATUS setHint(CDomainAddress&, LPCWSTR, bool) override { return STATUS_NOT_SUPPORTED; }

 private:
  std::shared_ptr<CallLog> m_log;
};

// Builds an address from a mount point alone; the other fields of the domain keep their defaults.
CDomainAddress addressOf(const wchar_t* mountPoint) {
  CDomainConfiguration domain;
  domain.setMountPoint(mountPoint);
  return CDomainAddress(domain);
}

// One call of every facade operation.
const std::vector<std::pair<const char*, std::function<STATUS(const CUFD&)>>>& everyOperation() {
  // Static because the functions below capture nothing and still need these objects after this
  // function has returned. The contents are shared by all callers, so a test should not rely on
  // them.
  static CDomainsContainer domains;
  static CFormatConfigFat format;
  // Built on the first call and then reused. The names serve as failure messages, and
  // OperationsReturnTheImplementationsAnswer also picks its exceptions by them, so renaming an
  // entry means changing that test too.
  static const std::vector<std::pair<const char*, std::function<STATUS(const CUFD&)>>> operations = {
      {"isWriteProtected",
       [](const CUFD& d) {
         // The facade takes the address as a modifiable reference, so a named local variable is
         // needed instead of a temporary.
         CDomainAddress a = addressOf(L"E:\\");
         bool p = false;
         return GetService<q5::CUtils>(d).isWriteProtected(a, p);
       }},
      {"configureWriteProtection",
       [](const CUFD& d) {
         CDomainAddress a = addressOf(L"E:\\");
         return GetService<q5::CUtils>(d).configureWriteProtection(a, true, 0);
       }},
      {"reconnect", [](const CUFD& d) { return GetService<q5::CUtils>(d).reconnect(); }},
      {"format",
       [](const CUFD& d) {
         CDomainAddress a = addressOf(L"E:\\");
         return GetService<q5::CUtils>(d).format(a, format, nullptr, 0);
       }},
      {"setDomains", [](const CUFD& d) { return GetService<q5::CConfigService>(d).setDomains(domains, 0, nullptr, nullptr); }},
      {"getDomains", [](const CUFD& d) { return GetService<q5::CConfigService>(d).getDomains(domains); }},
      {"getNearestValidDomainSize",
       [](const CUFD& d) {
         // Zero on entry; the fake fills it. Only the returned status counts in this list, while
         // ArgumentsReachTheImplementation checks the values.
         ULONGLONG size = 0;
         return GetService<q5::CConfigService>(d).getNearestValidDomainSize(DT_CD, 100, size, 1);
       }},
      {"getDomainsOfType",
       [](const CUFD& d) { return GetService<q5::CConfigService>(d).getDomainsOfType(DT_REMOVABLE, domains); }},
      {"getFreeCapacity",
       [](const CUFD& d) {
         ULONGLONG bytes = 0;
         return GetService<q5::CConfigService>(d).getFreeCapacity(bytes);
       }},
      {"burnImage",
       [](const CUFD& d) {
         CDomainAddress a = addressOf(L"F:\\");
         return GetService<q5::CCD>(d).burnImage(a, L"C:\\image.iso", nullptr);
       }},
      {"readHiddenInt",
       [](const CUFD& d) {
         int value = 0;
         return GetService<q5::CCookie>(d).readHiddenInt(L"QB App", L"Language", value);
       }},
      {"readHiddenBinary",
       [](const CUFD& d) {
         BYTE buffer[4];
         DWORD length = 4;
         return GetService<q5::CCookie>(d).readHiddenBinary(L"QB App", L"Wait For Eject", buffer, length);
       }},
      {"writeHiddenBinary",
       [](const CUFD& d) {
         const BYTE data[2] = {1, 2};
         return GetService<q5::CCookie>(d).writeHiddenBinary(L"MRVT", L"W", data, 2);
       }},
      {"delHiddenEntry", [](const CUFD& d) { return GetService<q5::CCookie>(d).delHiddenEntry(L"MRVT", L"W"); }},
      {"getPrivateAreaConfiguration",
       [](const CUFD& d) {
         CDomainAddress a = addressOf(L"E:\\");
         q5::CPrivateAreaConfiguration configuration;
         return GetService<q5::CPrivateArea>(d).getPrivateAreaConfiguration(a, configuration);
       }},
      {"isConfigured",
       [](const CUFD& d) {
         CDomainAddress a = addressOf(L"E:\\");
         bool configured = false;
         return GetService<q5::CPrivateArea>(d).isConfigured(a, configured);
       }},
      {"getServiceVersion",
       [](const CUFD& d) {
         WORD version = 0;
         return GetService<q5::CUtils>(d).getServiceVersion(version);
       }},
      {"getServiceRootSpecificFields",
       [](const CUFD& d) {
         BYTE buffer[4];
         DWORD length = 0;
         return GetService<q5::CPrivateArea>(d).getServiceRootSpecificFields(buffer, 4, length);
       }},
  };
  return operations;
}

class ServiceFacadesTest : public testing::Test {
 protected:
  // Runs once for the whole suite. The machine is reset before the SDK starts, so the SDK begins
  // in the default world and keeps nothing from earlier suites.
  static void SetUpTestSuite() {
    platform::Machine::instance().reset();
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  static void TearDownTestSuite() { SDK::fini(); }

  // A drive that carries every facade's service.
  void registerAll(CUFDImpl& device) {
    // The arguments are temporaries, so the device must keep its own copies, and these write to
    // the same log as the originals.
    device.registerService(FakeUtils(log, ""));
    device.registerService(FakeConfig(log));
    device.registerService(FakeCD(log));
    device.registerService(FakeCookie(log));
    device.registerService(FakePrivateArea(log));
  }

  // gtest creates a new fixture object for each test, so every test starts with an empty log.
  // Shared ownership lets the fakes and their clones use it without depending on the fixture's
  // lifetime.
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
};

TEST_F(ServiceFacadesTest, ServiceNames) {
  // The id is written in lower-case hex without leading zeros: 20 becomes 0x14 and 0xABCD becomes
  // 0xabcd.
  const std::pair<WORD, const char*> names[] = {
      {4, "Service ID = 0x4"}, {20, "Service ID = 0x14"}, {0, "Service ID = 0x0"}, {0xABCD, "Service ID = 0xabcd"}};
  for (const auto& [id, name] : names) EXPECT_EQ(MakeServiceName(id), name);
}

TEST_F(ServiceFacadesTest, WithoutServiceEveryOperationIsNotSupported) {
  CUFDImpl bare(record(L"S1", 0));
  // Two ways of having no service: a CUFD without any device, and a device on which nothing was
  // registered. Both must answer with a status instead of failing on a missing object.
  for (const CUFD& device : {CUFD(), CUFD(&bare)})
    for (const auto& [name, call] : everyOperation()) EXPECT_EQ(call(device), STATUS_NOT_SUPPORTED) << name;
  EXPECT_TRUE(log->empty());
}

TEST_F(ServiceFacadesTest, OperationsReturnTheImplementationsAnswer) {
  CUFDImpl device(record(L"S1", 0));
  registerAll(device);
  for (const auto& [name, call] : everyOperation()) {
    // These two are not overridden by the fakes. The version comes from the base class with
    // STATUS_OK, and the root-specific fields have to be read from a drive, so neither can return
    // ANSWER.
    if (std::string(name) == "getServiceVersion" || std::string(name) == "getServiceRootSpecificFields") continue;
    EXPECT_EQ(call(CUFD(&device)), ANSWER) << name;
  }
  EXPECT_EQ(log->size(), 17u);  // sixteen calls, format asks isAdminMode first
}

TEST_F(ServiceFacadesTest, ArgumentsReachTheImplementation) {
  CUFDImpl device(record(L"S1", 0));
  registerAll(device);
  const CUFD ufd(&device);
  CDomainsContainer domains;
  CDomainsContainer blocking;
  CFormatConfigFat format;
  CDomainAddress address = addressOf(L"E:\\");
  const auto config = GetService<q5::CConfigService>(ufd);
  const auto utils = GetService<q5::CUtils>(ufd);

  // Each case pairs a facade call with the complete log it must leave, so an extra call fails the
  // test as much as a wrong argument does.
  const struct {
    std::function<STATUS()> call;
    std::vector<std::string> expected;
  } cases[] = {
      {[&] { return config.setDomains(domains, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE, nullptr, &blocking); },
       {"setDomains lock=0 format=0 force=1 blocking"}},
      {[&] { return config.setDomains(domains, 0, nullptr, nullptr); }, {"setDomains lock=1 format=1 force=0"}},
      {[&] { return utils.configureWriteProtection(address, true, 9); }, {"protect=1 lock=0"}},
      {[&] { return utils.configureWriteProtection(address, false, 8); }, {"protect=0 lock=1"}},
      {[&] { return utils.format(address, format, nullptr, 0x11); }, {"isAdminMode", "format lock=0 removable=1"}},
      {[&] { return utils.format(address, format, nullptr, 0); }, {"isAdminMode", "format lock=1 removable=0"}},
      {[&] { return utils.reconnect(); }, {"reconnect 11"}},
      {[&] {
         // The requested size and the output are separate arguments; the fake's answer of size + 1
         // must arrive in the second. The log line shows DT_CD as 3 and the mode as 1.
         ULONGLONG size = 0;
         const STATUS status = config.getNearestValidDomainSize(DT_CD, 1000000, size, 1);
         EXPECT_EQ(size, 1000001u);
         return status;
       },
       {"nearest 3 1000000 1"}},
      {[&] {
         // The amount needs more than 32 bits, so this also checks that no step on the way
         // shortens it.
         ULONGLONG bytes = 0;
         const STATUS status = config.getFreeCapacity(bytes);
         EXPECT_EQ(bytes, 5ull << 32);
         return status;
       },
       {"free"}},
      {[&] {
         CDomainAddress cd = addressOf(L"F:\\");
         return GetService<q5::CCD>(ufd).burnImage(cd, L"C:\\a.iso", nullptr);
       },
       {"burn C:\\a.iso at F:\\"}},
  };
  for (const auto& c : cases) {
    // The cases share one log; without this, the lines of earlier cases would spoil the exact
    // comparison.
    log->clear();
    // This call must come before the log is compared, since it is what fills it.
    EXPECT_EQ(c.call(), ANSWER);
    EXPECT_EQ(*log, c.expected);
  }
}

TEST_F(ServiceFacadesTest, FormatNeedsAdministratorMode) {
  CUFDImpl device(record(L"S1", 0));
  // The last argument makes this fake report that it is not in administrator mode.
  device.registerService(FakeUtils(log, "", false));
  CDomainAddress address = addressOf(L"E:\\");
  CFormatConfigFat format;
  EXPECT_EQ(GetService<q5::CUtils>(CUFD(&device)).format(address, format, nullptr, 0), STATUS_NOT_SUPPORTED);
  // The only line is the question about the mode: the facade refuses by itself and never calls the
  // implementation's format.
  EXPECT_EQ(*log, CallLog{"isAdminMode"});
}

TEST_F(ServiceFacadesTest, CookieNamesAreConvertedToUtf8First) {
  CUFDImpl bare(record(L"S1", 0));
  CUFDImpl device(record(L"S2", 0));
  registerAll(device);
  // 0xD800 is the first half of a surrogate pair. With the terminating zero right after it there
  // is no second half, so the name has no valid UTF-8 form.
  const wchar_t unpaired[] = {L'A', static_cast<wchar_t>(0xD800), 0};
  int value = 0;
  // All three give STATUS_INTERNAL_ERROR, even the two without a cookie service, which would
  // otherwise answer STATUS_NOT_SUPPORTED. That shows the names are converted before the service
  // is looked up.
  for (const CUFD& ufd : {CUFD(), CUFD(&bare), CUFD(&device)}) {
    const auto cookie = GetService<q5::CCookie>(ufd);
    EXPECT_EQ(cookie.readHiddenInt(unpaired, L"Language", value), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(cookie.delHiddenEntry(L"QB App", unpaired), STATUS_INTERNAL_ERROR);
    // A null section name fails in the same way as one that cannot be converted.
    EXPECT_EQ(cookie.writeHiddenBinary(nullptr, L"W", nullptr, 0), STATUS_INTERNAL_ERROR);
  }
  // The third device does have a cookie service, so an empty log means the bad names never reached
  // it.
  EXPECT_TRUE(log->empty());

  const auto cookie = GetService<q5::CCookie>(CUFD(&device));
  // 0xE4 becomes the two bytes C3 A4. The pair 0xD83D 0xDE00 is one character, 0x10000 + (0x3D <<
  // 10) + 0x200 = 0x1F600, and becomes the four bytes F0 9F 98 80.
  const wchar_t entry[] = {L'S', L'p', L'r', 0xE4, L'c', L'h', L'e', L' ', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(cookie.readHiddenInt(L"QB App", entry, value), ANSWER);
  EXPECT_EQ(value, 7);
  // The literal is split after \xA4 because a hex escape takes in all hex digits that follow it,
  // and the "c" of "che" is one.
  EXPECT_EQ(*log, CallLog{"int [QB App] [Spr\xC3\xA4" "che \xF0\x9F\x98\x80]"});
}

TEST_F(ServiceFacadesTest, CopiesShareTheImplementation) {
  CUFDImpl device(record(L"S1", 0));
  registerAll(device);
  const q5::CUtils original = GetService<q5::CUtils>(CUFD(&device));
  q5::CUtils assigned;
  // A default-constructed facade has no implementation and says so; assignment then gives it the
  // one of the original.
  EXPECT_EQ(assigned.reconnect(), STATUS_NOT_SUPPORTED);
  assigned = original;
  const q5::CUtils copied(original);
  EXPECT_EQ(assigned.reconnect(), ANSWER);
  EXPECT_EQ(copied.reconnect(), ANSWER);
  WORD version = 0;
  EXPECT_EQ(copied.getServiceVersion(version), STATUS_OK);
  // The 1 is the version that FakeUtils passes to its base class, so the copy reads it from the
  // same kind of implementation.
  EXPECT_EQ(version, 1);
}

// The traits of a drive whose reconnect registers its services anew.
class ReregisteringTraits : public sdktest::FakeTraits {
 public:
  explicit ReregisteringTraits(std::shared_ptr<CallLog> log) : m_log(std::move(log)) {}
  bool registerAPIs(CUFDImpl& device) override {
    // The tag carries the number of the registration, "round1 " for the first and "round2 " for
    // the second, so the log tells which instance took a call.
    device.registerService(FakeUtils(m_log, "round" + std::to_string(++registrations) + " "));
    return true;
  }

 private:
  std::shared_ptr<CallLog> m_log;
};

TEST_F(ServiceFacadesTest, AFacadeOutlivesTheReregistrationOfItsService) {
  // Declared before the device, which refers to it by pointer, and therefore destroyed after it.
  ReregisteringTraits traits(log);
  CUFDImpl device(record(L"S1", 0, &traits));
  const auto early = GetService<q5::CUtils>(CUFD(&device));
  // Registers the utils service a second time while the facade in early still refers to the first
  // instance.
  device.rebuildServices();
  const auto late = GetService<q5::CUtils>(CUFD(&device));

  EXPECT_EQ(early.reconnect(), ANSWER);
  EXPECT_EQ(late.reconnect(), ANSWER);
  // The older facade keeps its first implementation alive and usable; only a facade looked up
  // afterwards gets the new one. Without shared ownership, early would point to an object that the
  // rebuild had replaced.
  EXPECT_EQ(*log, (CallLog{"round1 reconnect 11", "round2 reconnect 11"}));
}

TEST_F(ServiceFacadesTest, DriveQueriesWithoutAnOpenableDriveFail) {
  CUFDImpl device(record(L"S1", 0));
  registerAll(device);
  // Must exist before the queries run, since it collects the debug lines they write.
  sdktest::DebugCapture capture;
  BYTE buffer[16];
  DWORD length = 0;
  EXPECT_EQ(GetService<q5::CPrivateArea>(CUFD(&device)).getServiceRootSpecificFields(buffer, 16, length),
            STATUS_COMMUNICATION_FAILURE);
  // Service 12 is queried from the device directly, as getServiceDescriptor is called here on the
  // implementation and not through a facade.
  const auto* service = dynamic_cast<CServiceImpl*>(device.queryService(MakeServiceName(12)));
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->getServiceDescriptor(12, buffer, 16, length, true), STATUS_COMMUNICATION_FAILURE);
  // Exactly one line per failed query: the failure is reported once, under the name of the method
  // that could not open the drive.
  EXPECT_EQ(capture.linesWith(L"CServiceImpl::getServiceRootSpecificFields(): Cannot open handle to device").size(), 1u);
  EXPECT_EQ(capture.linesWith(L"CServiceImpl::getServiceDescriptor(): Cannot open handle to device").size(), 1u);
}

}  // namespace
