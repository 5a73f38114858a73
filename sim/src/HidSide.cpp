/*
 * Plays the HID interface of a simulated drive: output reports are gathered into jobs, a worker
 * thread runs the jobs in order, and the answers go to the sink as input reports. outputReport()
 * starts or fills the job in m_receiving, enqueue() moves a complete one to a bounded queue, and
 * run() takes it from there. m_mutex guards this state, and m_changed wakes the threads that wait
 * on it. reset() raises the generation, which marks jobs begun earlier as stale. The sink has its
 * own mutex, taken after m_mutex when reports are sent.
 */
#include "sim/HidSide.h"

#include <algorithm>

#include "HidFraming.h"
#include "platform/Machine.h"

namespace sim {

namespace {

constexpr std::size_t kMaxQueuedCommands = 4;
constexpr std::uint16_t kVersionNumber = 0x0100;

platform::HidValueItem valueItem(platform::HidReportType type, std::uint16_t page, std::uint16_t firstUsage,
                                 std::uint16_t lastUsage, std::uint16_t count, std::uint16_t firstIndex) {
  platform::HidValueItem item;
  item.reportType = type;
  item.usagePage = page;
  item.usageMin = firstUsage;
  item.usageMax = lastUsage;
  item.reportCount = count;
  item.dataIndexMin = firstIndex;
  return item;
}

std::wstring wide(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }

}  // namespace

// The thread may enter run() at once, so m_worker must be declared after the members run() uses.
HidSide::HidSide(Drive& drive) : m_drive(drive), m_worker([this] { run(); }) {}

// The flag is set under the mutex so that no waiter misses it between testing and sleeping. The
// join comes after the lock is released, because the worker needs the lock to see the flag and
// return.
HidSide::~HidSide() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_worker.join();
}

platform::HidIdentity HidSide::identity() const {
  const Identity& identity = m_drive.identity();
  return {identity.usbVendorId,           identity.usbProductId,     kVersionNumber,
          wide(identity.usbManufacturer), wide(identity.usbProduct), serialReadable ? wide(m_drive.usbSerial()) : L""};
}

platform::HidDescriptor HidSide::descriptor() const {
  using platform::HidReportType;
  platform::HidDescriptor descriptor;
  descriptor.usagePage = 0xFF00;
  descriptor.usage = 0x01;
  descriptor.inputReportByteLength = kHidReportLength;
  descriptor.outputReportByteLength = kHidReportLength;
  // Input: 60 + 1 + 1 bytes over three vendor pages (5 data indexes); output:
  // 62 bytes (69 data indexes).
  descriptor.values = {
      valueItem(HidReportType::Input, 0xFF00, 0x01, 0x03, 60, 0),
      valueItem(HidReportType::Input, 0xFE00, 0x01, 0x01, 1, 3),
      valueItem(HidReportType::Input, 0xFD00, 0x01, 0x01, 1, 4),
      valueItem(HidReportType::Output, 0xFF00, 0x01, 0x45, kHidPayloadLength, 0),
  };
  return descriptor;
}

// False means only that the drive is off the bus; a report of the wrong size or with a nonzero id
// is accepted and dropped. The call can block in enqueue() while the queue is full.
bool HidSide::outputReport(std::span<const std::uint8_t> report) {
  if (!m_drive.attached()) return false;
  if (report.size() != kHidReportLength || report[0] != 0) return true;
  const auto payload = report.subspan(1);
  std::unique_lock lock(m_mutex);
  if (!m_receiving) {
    begin(lock, payload);
    return true;
  }
  Job& job = *m_receiving;
  // The last report may carry less than a full payload: 100 bytes arrive as 62 and 38, and its
  // padding is ignored.
  const std::size_t piece = std::min(kHidPayloadLength, job.data.size() - job.received);
  std::copy_n(payload.begin(), piece, job.data.begin() + static_cast<std::ptrdiff_t>(job.received));
  job.received += piece;
  if (--job.dataReports == 0) {
    // Moved out and cleared first, since enqueue() may release the lock while it waits, and
    // another report or a reset() could then change m_receiving.
    Job complete = std::move(job);
    m_receiving.reset();
    enqueue(lock, std::move(complete));
  }
  return true;
}

void HidSide::begin(std::unique_lock<std::mutex>& lock, std::span<const std::uint8_t> payload) {
  auto block = parseHidCommandBlock(payload);
  if (!block) return;
  Job job;
  job.generation = m_generation;
  job.block.assign(payload.begin(), payload.begin() + kHidCommandBlockLength);
  job.command = block->command;
  job.knobs = takeKnobs();
  job.data.resize(block->dataLength);
  // Only a command that sends data to the drive waits for more reports. An In command already has
  // its zeroed buffer and is queued at once.
  if (job.command.direction == DataDirection::Out) job.dataReports = block->reportCount;
  if (job.dataReports == 0) {
    enqueue(lock, std::move(job));
  } else {
    m_receiving = std::move(job);
    // Wakes run(), which may be holding back a late status until the next command begins.
    m_changed.notify_all();
  }
}

// Called with m_mutex held. `commands` counts the commands the knobs still apply to: at 2, two
// calls get them and the second restores the defaults. At 0 nothing is counted, so they stay until
// setKnobs().
HidKnobs HidSide::takeKnobs() {
  const HidKnobs knobs = m_knobs;
  if (m_knobs.commands > 0 && --m_knobs.commands == 0) m_knobs = {};
  return knobs;
}

void HidSide::enqueue(std::unique_lock<std::mutex>& lock, Job job) {
  // Holds up the host's write while four commands wait. The wait releases the lock, so stop and
  // generation are tested again afterwards, and a job from before a reset is dropped.
  m_changed.wait(lock, [&] { return m_stop || job.generation != m_generation || m_queue.size() < kMaxQueuedCommands; });
  if (m_stop || job.generation != m_generation) return;
  m_queue.push_back(std::move(job));
  m_changed.notify_all();
}

void HidSide::setReportSink(std::shared_ptr<platform::HidReportSink> sink) {
  std::lock_guard lock(m_sinkMutex);
  m_sink = std::move(sink);
}

void HidSide::setKnobs(const HidKnobs& knobs) {
  std::lock_guard lock(m_mutex);
  m_knobs = knobs;
}

void HidSide::reset() {
  {
    std::lock_guard lock(m_mutex);
    // The job the worker is running is no longer in the queue; the new generation is what makes
    // run() discard its answer.
    ++m_generation;
    m_receiving.reset();
    m_queue.clear();
  }
  m_changed.notify_all();
}

std::vector<std::vector<std::uint8_t>> HidSide::answer(Job& job, const VendorReply& reply) const {
  // A command that took the drive off the bus answers nothing, even when the
  // drive is back by now.
  if (reply.kind != VendorReply::Kind::Answered || reply.leftBus || job.knobs.silent || !m_drive.attached())
    return {};
  std::vector<std::vector<std::uint8_t>> reports;
  if (job.command.direction == DataDirection::In) {
    // The host still gets the full length it asked for: with 70 of 100 bytes transferred, bytes 70
    // to 99 are zeroed, two data reports go out, and the status report says 70.
    const std::size_t transferred = std::min<std::size_t>(reply.transferred, job.data.size());
    std::fill(job.data.begin() + static_cast<std::ptrdiff_t>(transferred), job.data.end(), 0);
    const std::span<const std::uint8_t> data = job.data;
    for (std::size_t at = 0; at < data.size(); at += kHidPayloadLength)
      reports.push_back(hidReport(data.subspan(at, std::min(kHidPayloadLength, data.size() - at))));
  }
  reports.push_back(hidStatusReport(job.knobs.echoedCode.value_or(job.command.code),
                                    job.knobs.status.value_or(reply.status), reply.transferred));
  return reports;
}

void HidSide::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // A slot is free now, for which enqueue() may be waiting.
    m_changed.notify_all();
    job.command.data = job.data;
    // No lock is held while the drive works, so reports and resets can come in meanwhile. That is
    // why the generation is compared before anything is sent.
    const VendorReply reply = m_drive.executeVendor(Transport::Hid, job.block, job.command);
    const auto reports = answer(job, reply);
    if (reports.empty()) continue;

    std::unique_lock lock(m_mutex);
    const auto cutShort = [&] { return m_stop || job.generation != m_generation; };
    // Waits on the condition variable instead of sleeping, so that a reset or the destructor ends
    // the delay early.
    if (job.knobs.replyDelayMs > 0)
      m_changed.wait_until(lock, platform::Machine::instance().clock().deadlineAfter(job.knobs.replyDelayMs), cutShort);
    if (m_stop) return;
    if (cutShort()) continue;
    if (!job.knobs.lateStatus) {
      send(reports);
      continue;
    }
    // The latest a drive that answers in order can send it: once the host
    // has written its next command.
    send(std::span(reports).first(reports.size() - 1));
    m_changed.wait(lock, [&] { return cutShort() || m_receiving || !m_queue.empty(); });
    if (m_stop) return;
    if (cutShort()) continue;
    send(std::span(reports).last(1));
  }
}

void HidSide::send(std::span<const std::vector<std::uint8_t>> reports) {
  // Under the side's lock, so that a reset never lets part of an answer through.
  std::lock_guard sinkLock(m_sinkMutex);
  if (m_sink)
    for (const auto& report : reports) m_sink->inputReport(report);
}

}  // namespace sim
