// HID interface files: opening, attributes and strings, report layout,
// output reports, per-handle input rings fanned out from the device,
// ReadFileEx completions as APCs, cancellation, close and unplug.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/HidInterface.h"
#include "platform/Machine.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"
#include "win/Hid.h"
#include "win/Overlapped.h"
#include "win/Synch.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::HidReportType;

// The x86_64 layouts.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12 && offsetof(HIDD_ATTRIBUTES, VersionNumber) == 8);
// Size and offsets are fixed by the Windows binary layout; adding, removing or reordering a member
// stops the build here rather than shifting fields for code that reads them by position.
static_assert(sizeof(HIDP_CAPS) == 64 && offsetof(HIDP_CAPS, NumberLinkCollectionNodes) == 44 &&
              offsetof(HIDP_CAPS, NumberFeatureDataIndices) == 62);
static_assert(sizeof(HIDP_VALUE_CAPS) == 72 && offsetof(HIDP_VALUE_CAPS, BitSize) == 18 &&
              offsetof(HIDP_VALUE_CAPS, UnitsExp) == 32 && offsetof(HIDP_VALUE_CAPS, LogicalMin) == 40 &&
              offsetof(HIDP_VALUE_CAPS, Range.UsageMin) == 56 && offsetof(HIDP_VALUE_CAPS, Range.DataIndexMax) == 70);
// ReadFileEx callers in 32-bit-on-64 processes read the byte count at offset 8.
static_assert(offsetof(OVERLAPPED, InternalHigh) == 8);

// Reads in these tests are sized in multiples of this length. It differs from the output length,
// so mixing up the two would show as a refused transfer.
constexpr std::uint16_t kInputLength = 5;
constexpr std::uint16_t kOutputLength = 4;
constexpr const wchar_t* kName = L"hid#vid_1234&pid_5678#7&1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Describes a run of usages by its first data index only. The last index follows from the range:
// usages 1 to 3 starting at index 0 end at index 2.
platform::HidValueItem item(HidReportType type, std::uint16_t page, std::uint16_t first, std::uint16_t last,
                            std::uint16_t firstIndex) {
  platform::HidValueItem value;
  value.reportType = type;
  value.usagePage = page;
  value.usageMin = first;
  value.usageMax = last;
  value.dataIndexMin = firstIndex;
  return value;
}

// Plays the device behind the interface. Host writes arrive in outputReport and are recorded;
// device input goes the other way, from emit to whatever sink the interface has registered. The
// public values can be changed before an interface is built on the target, which is how tests vary
// the device.
class FakeTarget : public platform::HidTarget {
 public:
  // The empty last string means the device has no serial number, and the request for it is
  // expected to fail.
  platform::HidIdentity identityValue{0x1234, 0x5678, 0x0102, L"Maker", L"Widget", L""};
  // Two input items and one output item. The input items cover usages 1 to 3 (data indexes 0 to 2)
  // and usage 7 (index 3) on another page, so lookups by page, by usage and by range have
  // different answers.
  platform::HidDescriptor descriptorValue = [] {
    platform::HidDescriptor d;
    d.usagePage = 0xFF00;
    d.usage = 1;
    d.inputReportByteLength = kInputLength;
    d.outputReportByteLength = kOutputLength;
    d.values = {item(HidReportType::Input, 0xFF00, 1, 3, 0), item(HidReportType::Output, 0xFF00, 1, 1, 0),
                item(HidReportType::Input, 0xFE00, 7, 7, 3)};
    return d;
  }();
  bool accepting = true;

  platform::HidIdentity identity() const override { return identityValue; }
  platform::HidDescriptor descriptor() const override { return descriptorValue; }
  // Returning false stands for a device that no longer takes reports; the caller's WriteFile then
  // fails as not connected. The span only borrows the bytes, so an accepted report is copied.
  bool outputReport(std::span<const std::uint8_t> report) override {
    std::lock_guard lock(m_mutex);
    if (!accepting) return false;
    written.emplace_back(report.begin(), report.end());
    return true;
  }
  // A null sink detaches the interface, after which emitted reports go nowhere.
  void setReportSink(std::shared_ptr<platform::HidReportSink> sink) override {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
  }

  bool hasSink() {
    std::lock_guard lock(m_mutex);
    return m_sink != nullptr;
  }
  // Sends input report number `n` (every byte n) or any bytes given.
  void emit(Bytes report) {
    // The sink is copied under the lock but called after the lock is released. The copy keeps it
    // alive if it is replaced meanwhile, and a sink that calls back into this object does not
    // deadlock on the mutex.
    std::shared_ptr<platform::HidReportSink> sink;
    {
      std::lock_guard lock(m_mutex);
      sink = m_sink;
    }
    if (sink) sink->inputReport(report);
  }
  // Filling the whole report with n lets a test identify it by its first byte.
  void emit(std::uint8_t n) { emit(Bytes(kInputLength, n)); }

  // Accepted reports in order of arrival; a refused write must leave no entry here.
  std::vector<Bytes> written;

 private:
  std::mutex m_mutex;
  std::shared_ptr<platform::HidReportSink> m_sink;
};

// Completion routines record here; thread_local proves they ran on the issuer.
struct Completion {
  DWORD error;
  DWORD bytes;
  OVERLAPPED* overlapped;
};
// The main thread's list outlives a single test, so SetUp clears it. A new thread starts with an
// empty list of its own.
thread_local std::vector<Completion> t_completions;

void CALLBACK recordCompletion(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
  t_completions.push_back({error, bytes, overlapped});
}

// One outstanding ReadFileEx.
struct Read {
  // The 0xEE filling shows which bytes a read left untouched.
  Bytes buffer;
  OVERLAPPED overlapped{};
  explicit Read(std::size_t length) : buffer(length, 0xEE) {}
  // The system keeps the addresses of the buffer and the OVERLAPPED until the read completes, so
  // this object must neither move nor go out of scope before then.
  BOOL start(HANDLE handle) {
    return ReadFileEx(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &overlapped, recordCompletion);
  }
};

// Gives each test a fresh machine with one plugged interface, and tracks open handles so that they
// are closed even when a test ends early.
class HidInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before plug(), so the interface is created on the fresh machine rather than
    // wiped by it.
    platform::Machine::instance().reset();
    t_completions.clear();
    target = std::make_shared<FakeTarget>();
    plug();
  }
  void TearDown() override {
    // Handles are closed while the interface still exists. Those a test closed through close()
    // have left the list, so none is closed twice.
    for (HANDLE handle : handles) CloseHandle(handle);
    hid.reset();
  }

  void plug() { hid = std::make_unique<platform::HidInterface>(kName, target); }
  // Only successful opens are recorded, because TearDown passes every entry to CloseHandle. An
  // access of 0 gives a handle for queries alone.
  HANDLE open(DWORD access = GENERIC_READ | GENERIC_WRITE) {
    const std::wstring path = std::wstring(L"\\\\?\\") + kName;
    HANDLE handle =
        CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) handles.push_back(handle);
    return handle;
  }
  void close(HANDLE handle) {
    std::erase(handles, handle);
    CloseHandle(handle);
  }
  // Reads every queued report at once (ReadFile blocks only when none is queued).
  static std::vector<std::uint8_t> firstBytes(HANDLE handle, std::size_t reports) {
    // The 3 spare bytes are less than a report, so a read that returned part of a report would
    // show up as an extra number.
    Bytes buffer(reports * kInputLength + 3);
    DWORD done = 0;
    // A failed read leaves done at 0 and gives an empty list, which the caller's comparison then
    // reports as well.
    EXPECT_TRUE(ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &done, nullptr));
    std::vector<std::uint8_t> numbers;
    for (DWORD at = 0; at < done; at += kInputLength) numbers.push_back(buffer[at]);
    return numbers;
  }

  std::shared_ptr<FakeTarget> target;
  std::unique_ptr<platform::HidInterface> hid;
  std::vector<HANDLE> handles;
};

TEST_F(HidInterfaceTest, AttributesAndStringsComeFromTheDevice) {
  target->identityValue.product = std::wstring(200, L'p');
  // The old interface must go first: plug() constructs the new one before the assignment destroys
  // the old, and two would briefly share one name.
  hid.reset();
  plug();
  HANDLE handle = open(0);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "query-only opens work";
  EXPECT_EQ(hid->openFiles(), 1u);

  HIDD_ATTRIBUTES attributes{};
  ASSERT_TRUE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(attributes.Size, sizeof(HIDD_ATTRIBUTES));
  EXPECT_EQ(attributes.VendorID, 0x1234);
  EXPECT_EQ(attributes.ProductID, 0x5678);
  EXPECT_EQ(attributes.VersionNumber, 0x0102);

  WCHAR text[200];
  // Five letters and the terminator take exactly six elements, the smallest size that works; the
  // call below offers one byte less.
  ASSERT_TRUE(HidD_GetManufacturerString(handle, text, 6 * sizeof(WCHAR)));
  EXPECT_STREQ(text, L"Maker");
  text[0] = L'x';
  EXPECT_FALSE(HidD_GetManufacturerString(handle, text, 6 * sizeof(WCHAR) - 1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(text[0], L'x') << "nothing written";
  ASSERT_TRUE(HidD_GetProductString(handle, text, sizeof(text)));
  EXPECT_EQ(std::wcslen(text), platform::kHidMaxStringLength) << "a string descriptor holds 126 units";
  EXPECT_FALSE(HidD_GetSerialNumberString(handle, text, sizeof(text)));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << "the device has no serial number";

  GUID guid{};
  HidD_GetHidGuid(&guid);
  // The same identifier forms the part in braces at the end of kName.
  EXPECT_EQ(guid, (GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}));

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // An event handle is valid but not a HID file, so the error differs from that of the closed
  // handle further down.
  EXPECT_FALSE(HidD_GetAttributes(event, &attributes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  CloseHandle(event);
  close(handle);
  EXPECT_FALSE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(hid->openFiles(), 0u);
}

TEST_F(HidInterfaceTest, CapsAndValueCapsDescribeTheCollection) {
  HANDLE handle = open();
  PHIDP_PREPARSED_DATA data = nullptr;
  ASSERT_TRUE(HidD_GetPreparsedData(handle, &data));
  HIDP_CAPS caps{};
  ASSERT_EQ(HidP_GetCaps(data, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.UsagePage, 0xFF00);
  EXPECT_EQ(caps.Usage, 1);
  EXPECT_EQ(caps.InputReportByteLength, kInputLength);
  EXPECT_EQ(caps.OutputReportByteLength, kOutputLength);
  EXPECT_EQ(caps.NumberInputValueCaps, 2);
  // Indexes count usages, not items: 3 for the range plus 1 for the single usage.
  EXPECT_EQ(caps.NumberInputDataIndices, 4) << "a range of 3 usages and one usage";
  EXPECT_EQ(caps.NumberOutputValueCaps, 1);
  EXPECT_EQ(caps.NumberOutputDataIndices, 1);

  // A page or usage of 0 matches anything. The pages column lists the expected matches in
  // descriptor order, and its size is the expected count.
  const struct {
    const char* name;
    HIDP_REPORT_TYPE type;
    USAGE page;
    USAGE usage;
    USHORT capacity;
    NTSTATUS status;
    std::vector<USAGE> pages;
  } cases[] = {
      {"any input", HidP_Input, 0, 0, 3, HIDP_STATUS_SUCCESS, {0xFF00, 0xFE00}},
      {"one page", HidP_Input, 0xFE00, 0, 3, HIDP_STATUS_SUCCESS, {0xFE00}},
      {"usage inside a range", HidP_Input, 0, 2, 3, HIDP_STATUS_SUCCESS, {0xFF00}},
      {"room for one", HidP_Input, 0, 0, 1, HIDP_STATUS_SUCCESS, {0xFF00}},
      {"output", HidP_Output, 0, 0, 3, HIDP_STATUS_SUCCESS, {0xFF00}},
      {"no such usage", HidP_Input, 0xFF00, 9, 3, HIDP_STATUS_USAGE_NOT_FOUND, {}},
      {"no feature items", HidP_Feature, 0, 0, 3, HIDP_STATUS_USAGE_NOT_FOUND, {}},
      {"bad report type", static_cast<HIDP_REPORT_TYPE>(3), 0, 0, 3, HIDP_STATUS_INVALID_REPORT_TYPE, {}},
  };
  for (const auto& c : cases) {
    HIDP_VALUE_CAPS values[3]{};
    // The length goes in as the room available and comes back as the number of items stored. With
    // room for one, two items match but one is returned, and the call still succeeds.
    USHORT length = c.capacity;
    EXPECT_EQ(HidP_GetSpecificValueCaps(c.type, c.page, 0, c.usage, values, &length, data), c.status) << c.name;
    // For a bad report type only the status is checked, not the length.
    if (c.status == HIDP_STATUS_INVALID_REPORT_TYPE) continue;
    ASSERT_EQ(length, c.pages.size()) << c.name;
    for (USHORT i = 0; i < length; ++i) EXPECT_EQ(values[i].UsagePage, c.pages[i]) << c.name;
  }
  HIDP_VALUE_CAPS range{};
  USHORT one = 1;
  ASSERT_EQ(HidP_GetSpecificValueCaps(HidP_Input, 0xFF00, 0, 0, &range, &one, data), HIDP_STATUS_SUCCESS);
  EXPECT_TRUE(range.IsRange);
  EXPECT_EQ(range.Range.UsageMin, 1);
  EXPECT_EQ(range.Range.UsageMax, 3);
  // The item starts at index 0 and spans three usages, so 0 + (3 - 1) = 2.
  EXPECT_EQ(range.Range.DataIndexMax, 2);
  EXPECT_EQ(range.LinkUsagePage, 0xFF00);

  EXPECT_TRUE(HidD_FreePreparsedData(data));
  EXPECT_FALSE(HidD_FreePreparsedData(data)) << "freed once only";
  // A freed pointer is recognised and refused rather than read.
  EXPECT_EQ(HidP_GetCaps(data, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA);
}

TEST_F(HidInterfaceTest, WritesAreWholeOutputReports) {
  HANDLE handle = open();
  const Bytes report = {0, 1, 2, 3};
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(handle, report.data(), kOutputLength, &done, nullptr));
  EXPECT_EQ(done, kOutputLength);
  // Lengths 3 and 5 surround the valid 4. Short reports are not padded and long ones are not cut.
  for (DWORD length : {kOutputLength - 1u, kOutputLength + 1u}) {
    const Bytes wrong(length, 0);
    EXPECT_FALSE(WriteFile(handle, wrong.data(), length, &done, nullptr)) << length;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // Just the first write arrived, so the two wrong lengths were refused before reaching the
  // device.
  ASSERT_EQ(target->written.size(), 1u);
  EXPECT_EQ(target->written[0], report);

  // The right to write belongs to the handle: this one is refused while the first handle stays
  // writable.
  HANDLE readOnly = open(GENERIC_READ);
  EXPECT_FALSE(WriteFile(readOnly, report.data(), kOutputLength, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  target->accepting = false;
  EXPECT_FALSE(WriteFile(handle, report.data(), kOutputLength, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(HidInterfaceTest, EveryHandleKeepsItsOwnRingOfReports) {
  HANDLE first = open();
  HANDLE second = open();
  ULONG count = 0;
  ASSERT_TRUE(HidD_GetNumInputBuffers(first, &count));
  EXPECT_EQ(count, 32u);
  // Accepted sizes run from 2 to 512. A refused size leaves the ring as it was.
  for (ULONG wrong : {0u, 1u, 513u}) {
    EXPECT_FALSE(HidD_SetNumInputBuffers(second, wrong)) << wrong;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  ASSERT_TRUE(HidD_SetNumInputBuffers(second, 512));
  ASSERT_TRUE(HidD_SetNumInputBuffers(second, 3));

  // Both rings receive all 40 reports and drop the oldest when full: the first keeps 8 to 39 in
  // its 32 places, the second 37 to 39 in its 3.
  for (std::uint8_t n = 0; n < 40; ++n) target->emit(n);
  target->emit(Bytes(kInputLength + 1, 0x77));  // not a report of this device

  std::vector<std::uint8_t> expected;
  for (std::uint8_t n = 8; n < 40; ++n) expected.push_back(n);
  EXPECT_EQ(firstBytes(first, 64), expected) << "the oldest 8 were dropped";
  // Shrinking from 3 to 2 discards the oldest queued report and keeps the newest two.
  ASSERT_TRUE(HidD_SetNumInputBuffers(second, 2));
  // Room for one report plus 3 bytes returns one report; the next stays queued for the following
  // call.
  EXPECT_EQ(firstBytes(second, 1), (std::vector<std::uint8_t>{38})) << "shrinking dropped 37; whole reports only";
  EXPECT_EQ(firstBytes(second, 5), (std::vector<std::uint8_t>{39}));

  // One byte less than a report is refused outright, whether or not anything is queued.
  Bytes small(kInputLength - 1);
  DWORD done = 0;
  EXPECT_FALSE(ReadFile(first, small.data(), static_cast<DWORD>(small.size()), &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The ring was emptied by the reads above, so report 50 is the only thing the flush can remove.
  // If it survived, the read below would complete at once.
  target->emit(50);
  ASSERT_TRUE(FlushFileBuffers(first));
  Read read(kInputLength);
  ASSERT_TRUE(read.start(first));
  EXPECT_FALSE(HasOverlappedIoCompleted(&read.overlapped)) << "the flush dropped report 50";
  EXPECT_TRUE(CancelIo(first));
  // Runs the cancelled read's routine now, while its buffer and OVERLAPPED are still in scope.
  SleepEx(0, TRUE);
}

TEST_F(HidInterfaceTest, ReadFileExCompletesInTheIssuersAlertableWait) {
  HANDLE handle = open();
  // Has room for two reports, to show that a waiting read does not hold out for a full buffer.
  Read pending(2 * kInputLength);
  ASSERT_TRUE(pending.start(handle));
  EXPECT_EQ(pending.overlapped.Internal, STATUS_PENDING);
  // Report 7 completes the waiting read; report 8 finds no read waiting and stays in the ring for
  // the next one.
  target->emit(7);
  target->emit(8);
  EXPECT_TRUE(HasOverlappedIoCompleted(&pending.overlapped));
  Sleep(1);
  EXPECT_TRUE(t_completions.empty()) << "only an alertable wait runs the routine";
  EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_completions.size(), 1u);
  EXPECT_EQ(t_completions[0].error, ERROR_SUCCESS);
  EXPECT_EQ(t_completions[0].bytes, kInputLength) << "a pending read ends with the first report";
  EXPECT_EQ(t_completions[0].overlapped, &pending.overlapped);
  EXPECT_EQ(pending.buffer[0], 7);
  // The second half of the buffer is untouched, so report 8 was not added to the finished read.
  EXPECT_EQ(pending.buffer[kInputLength], 0xEE);

  target->emit(9);
  // With reports already queued, the read takes all that fit: 2 of a possible 3, which is 10
  // bytes. Its routine still waits for an alertable wait.
  Read queued(3 * kInputLength);
  ASSERT_TRUE(queued.start(handle));
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_completions.size(), 2u);
  EXPECT_EQ(t_completions[1].bytes, 2u * kInputLength) << "reports 8 and 9 were queued";
  EXPECT_EQ(queued.buffer[0], 8);
  EXPECT_EQ(queued.buffer[kInputLength], 9);

  Read small(kInputLength - 1);
  EXPECT_FALSE(small.start(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(ReadFileEx(handle, small.buffer.data(), kInputLength, nullptr, recordCompletion));
  // A return of 0 means the wait timed out with no routine to run.
  EXPECT_EQ(SleepEx(0, TRUE), 0u) << "refused reads queue no routine";
}

TEST_F(HidInterfaceTest, CancelIoAndCloseAbortPendingReads) {
  HANDLE handle = open();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Completion other{};
  // The read belongs to the thread that starts it, so this thread has to issue it, wait alertably
  // and collect the completion itself.
  std::thread reader([&] {
    Read read(kInputLength);
    ASSERT_TRUE(read.start(handle));
    // Signalled once the read is queued, so the main thread cancels while both reads are pending
    // on the same handle.
    SetEvent(event);
    while (t_completions.empty()) SleepEx(INFINITE, TRUE);
    // Copied out because the thread-local list disappears with the thread.
    other = t_completions[0];
    EXPECT_EQ(read.buffer[0], 5);
  });
  ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  Read mine(kInputLength);
  ASSERT_TRUE(mine.start(handle));
  // CancelIo ends only the calling thread's reads on the handle.
  ASSERT_TRUE(CancelIo(handle));
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_completions.size(), 1u);
  EXPECT_EQ(t_completions[0].error, ERROR_OPERATION_ABORTED);
  EXPECT_EQ(t_completions[0].bytes, 0u);
  // With the main thread's read gone, the reader's is the one left to receive this report.
  target->emit(5);
  // The join must come before other is read, as the reader thread writes it.
  reader.join();
  EXPECT_EQ(other.error, ERROR_SUCCESS) << "the other thread's read went on";
  CloseHandle(event);

  Read last(kInputLength);
  ASSERT_TRUE(last.start(handle));
  close(handle);
  // The abort is delivered as a routine on the issuing thread even though the handle no longer
  // exists.
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_completions.size(), 2u);
  EXPECT_EQ(t_completions[1].error, ERROR_OPERATION_ABORTED) << "closing the handle ended its read";
  EXPECT_EQ(hid->openFiles(), 0u);
}

TEST_F(HidInterfaceTest, AnUnpluggedInterfaceFailsEveryCall) {
  HANDLE handle = open();
  Read read(kInputLength);
  ASSERT_TRUE(read.start(handle));
  // The handle stays open across the unplug; from here on its calls fail with a device error, not
  // an invalid handle.
  hid->unplug();
  EXPECT_FALSE(target->hasSink());
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  ASSERT_EQ(t_completions.size(), 1u);
  EXPECT_EQ(t_completions[0].error, ERROR_DEVICE_NOT_CONNECTED);

  const Bytes report(kOutputLength, 0);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(handle, report.data(), kOutputLength, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // The same Read can be started again because its first request has already completed.
  EXPECT_FALSE(read.start(handle));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  HIDD_ATTRIBUTES attributes{};
  EXPECT_FALSE(HidD_GetAttributes(handle, &attributes));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  // The write failed inside the interface; the target would still have accepted it.
  EXPECT_TRUE(target->written.empty());
  // The name is gone along with the device, so a new open reports a missing file.
  EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Uses no fixture, since the fixture would plug a valid interface under the same name; it
// therefore resets the machine itself.
TEST(HidInterface, RefusesDescriptorsOutOfLimits) {
  platform::Machine::instance().reset();
  const struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one breaks a
    // single value of an otherwise valid descriptor, so a refusal has one cause.
    void (*spoil)(platform::HidDescriptor&);
  } cases[] = {
      {"no input report", [](platform::HidDescriptor& d) { d.inputReportByteLength = 0; }},
      {"huge output report", [](platform::HidDescriptor& d) { d.outputReportByteLength = 4097; }},
      {"inverted usage range", [](platform::HidDescriptor& d) { d.values[0].usageMax = 0; }},
      {"data indexes past 16 bits", [](platform::HidDescriptor& d) { d.values[0].dataIndexMin = 0xFFFF; }},
  };
  for (const auto& c : cases) {
    auto target = std::make_shared<FakeTarget>();
    // The descriptor must be spoiled before construction, because that is where it is checked.
    // Starting usages 1 to 3 at index 0xFFFF, for example, would need index 0x10001, which 16 bits
    // cannot hold.
    c.spoil(target->descriptorValue);
    EXPECT_THROW(std::make_unique<platform::HidInterface>(kName, target), std::invalid_argument) << c.name;
    // A constructor that throws must leave no sink behind, or the target would go on reporting to
    // an interface that was never finished.
    EXPECT_FALSE(target->hasSink()) << c.name;
  }
}

}  // namespace
