/*
 * Delivers device, volume and power messages to windows from a thread of its own. The raise
 * methods build a notification and queue it; the thread takes them one at a time, works out the
 * receivers and sends to each in turn. Registrations, queue and counters share the window
 * station's lock, which is released during the sends. waitDelivered compares the two counters to
 * learn when all that was raised before it has been dealt with.
 */
#include "platform/DeviceNotifier.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "user/WindowStation.h"

namespace platform {
namespace {

constexpr DWORD kPerReceiverTimeoutMs = 30000;

}  // namespace

// Guarded by the dispatcher's lock (WindowStation::mutex), so that waits for
// delivery see it change.
struct DeviceNotifier::State {
  struct Notification {
    UINT message = 0;
    WPARAM event = 0;
    bool toRegistered = false;  // else to every top-level window
    GUID interfaceClass{};
    std::vector<BYTE> data;  // what lParam points to; empty: lParam 0
  };
  struct Registration {
    HDEVNOTIFY handle = nullptr;
    HWND window = nullptr;
    bool allClasses = false;
    GUID interfaceClass{};
  };

  WindowStation& station = WindowStation::instance();
  std::deque<Notification> pending;
  // raised minus delivered is what is still queued plus what is being sent.
  std::uint64_t raised = 0;
  std::uint64_t delivered = 0;  // delivered or dropped
  std::vector<Registration> registrations;
  ULONG_PTR nextHandle = 0x7000;
  bool stopping = false;
  DWORD deliveryThreadId = 0;
  std::once_flag started;
  std::thread thread;

  void enqueue(Notification notification);
  void deliverAll();
  std::vector<HWND> receiversOf(const Notification& notification) const;
};

// The first notification starts the thread. The waiters are woken after the lock is released, so
// they can take it at once.
void DeviceNotifier::State::enqueue(Notification notification) {
  std::call_once(started, [this] { thread = std::thread([this] { deliverAll(); }); });
  {
    std::lock_guard lock(station.mutex());
    pending.push_back(std::move(notification));
    ++raised;
  }
  station.notifyAll();
}

// Called under the lock. Windows that are gone are skipped, and a window with two matching
// registrations is listed twice.
std::vector<HWND> DeviceNotifier::State::receiversOf(const Notification& notification) const {
  if (!notification.toRegistered) return station.windows().zOrder();
  std::vector<HWND> receivers;
  for (const auto& registration : registrations)
    if ((registration.allClasses || registration.interfaceClass == notification.interfaceClass) &&
        station.windows().find(registration.window))
      receivers.push_back(registration.window);
  return receivers;
}

// The delivery thread: the machine's side of plug and play.
void DeviceNotifier::State::deliverAll() {
  auto self = station.currentQueue();
  {
    // Published under the lock for the destructor, which needs it to abandon a send in progress.
    std::lock_guard lock(station.mutex());
    deliveryThreadId = self->threadId();
  }
  WindowStation::SendOptions options;
  // Bounds the wait for one window, so that it cannot hold up the others for good.
  options.timeoutMs = kPerReceiverTimeoutMs;
  options.abortIfHung = true;
  for (;;) {
    station.wait(
        *self, [this] { return stopping || !pending.empty(); }, INFINITE, true);
    Notification notification;
    std::vector<HWND> receivers;
    {
      std::lock_guard lock(station.mutex());
      if (stopping) return;
      // A reset may have dropped what woke the wait.
      if (pending.empty()) continue;
      notification = std::move(pending.front());
      pending.pop_front();
      receivers = receiversOf(notification);
    }
    // Points into the local notification, which outlives the sends below.
    const LPARAM lParam = notification.data.empty() ? 0 : reinterpret_cast<LPARAM>(notification.data.data());
    for (HWND receiver : receivers) {
      LRESULT ignored = 0;
      station.send(receiver, notification.message, notification.event, lParam, options, ignored);
    }
    {
      std::lock_guard lock(station.mutex());
      // Counted whether or not a window received it; otherwise waitDelivered would hang.
      ++delivered;
    }
    station.notifyAll();
  }
}

DeviceNotifier& DeviceNotifier::instance() {
  static DeviceNotifier notifier;
  return notifier;
}

DeviceNotifier::DeviceNotifier() : m_state(std::make_unique<State>()) {}

// Sets stopping first, then abandons a send under way, so that the thread gets back to its loop,
// sees the flag and can be joined.
DeviceNotifier::~DeviceNotifier() {
  auto& station = m_state->station;
  DWORD deliveryThreadId = 0;
  {
    std::lock_guard lock(station.mutex());
    m_state->stopping = true;
    deliveryThreadId = m_state->deliveryThreadId;
  }
  station.notifyAll();
  // No notification was ever raised, so there is no thread.
  if (!m_state->thread.joinable()) return;
  if (deliveryThreadId) station.abandonSends(deliveryThreadId);
  m_state->thread.join();
}

// Queues the event for windows registered for this class or for all; false if the path is longer
// than kMaxPath.
bool DeviceNotifier::raiseInterfaceEvent(WPARAM event, const GUID& interfaceClass, std::wstring_view path) {
  if (path.size() > kMaxPath) return false;
  State::Notification notification;
  notification.message = WM_DEVICECHANGE;
  notification.event = event;
  notification.toRegistered = true;
  notification.interfaceClass = interfaceClass;
  // Counts from the name's offset, with one WCHAR for the terminator: a path of 2 characters adds
  // 3. The zero fill below supplies that terminator.
  const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(WCHAR);
  notification.data.assign(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
  auto* header = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(notification.data.data());
  header->dbcc_size = static_cast<DWORD>(size);
  header->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  header->dbcc_classguid = interfaceClass;
  std::memcpy(header->dbcc_name, path.data(), path.size() * sizeof(WCHAR));
  m_state->enqueue(std::move(notification));
  return true;
}

void DeviceNotifier::raiseVolumeEvent(WPARAM event, DWORD unitMask, WORD flags) {
  State::Notification notification;
  notification.message = WM_DEVICECHANGE;
  notification.event = event;
  notification.data.assign(sizeof(DEV_BROADCAST_VOLUME), 0);
  auto* volume = reinterpret_cast<DEV_BROADCAST_VOLUME*>(notification.data.data());
  volume->dbcv_size = sizeof(DEV_BROADCAST_VOLUME);
  volume->dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume->dbcv_unitmask = unitMask;
  volume->dbcv_flags = flags;
  m_state->enqueue(std::move(notification));
}

// Without data the message goes out with lParam 0, to every top-level window.
void DeviceNotifier::raisePowerEvent(WPARAM event) {
  State::Notification notification;
  notification.message = WM_POWERBROADCAST;
  notification.event = event;
  m_state->enqueue(std::move(notification));
}

// Waits for what was raised up to now: with 5 raised and 3 delivered it waits for 5, and a sixth
// does not prolong it.
void DeviceNotifier::waitDelivered() {
  auto& station = m_state->station;
  auto self = station.currentQueue();
  std::uint64_t ticket = 0;
  {
    std::lock_guard lock(station.mutex());
    ticket = m_state->raised;
  }
  station.wait(
      *self, [&] { return m_state->delivered >= ticket; }, INFINITE, true);
}

// Returns null if the window is gone. Handles start at 0x7000 and go up by 8, so none is reused,
// even after reset.
HDEVNOTIFY DeviceNotifier::add(HWND window, bool allClasses, const GUID& interfaceClass) {
  std::lock_guard lock(m_state->station.mutex());
  if (!m_state->station.windows().find(window)) return nullptr;
  const auto handle = reinterpret_cast<HDEVNOTIFY>(m_state->nextHandle);
  m_state->nextHandle += 8;
  m_state->registrations.push_back({handle, window, allClasses, interfaceClass});
  return handle;
}

bool DeviceNotifier::remove(HDEVNOTIFY registration) {
  std::lock_guard lock(m_state->station.mutex());
  auto& registrations = m_state->registrations;
  auto it = std::find_if(registrations.begin(), registrations.end(),
                         [&](const State::Registration& entry) { return entry.handle == registration; });
  if (it == registrations.end()) return false;
  registrations.erase(it);
  return true;
}

void DeviceNotifier::reset() {
  {
    std::lock_guard lock(m_state->station.mutex());
    m_state->registrations.clear();
    // Dropped notifications count as delivered, so waiters are freed. With 5 raised, 2 delivered,
    // 2 queued and 1 being sent, this gives 4, and the last send makes it 5.
    m_state->delivered += m_state->pending.size();
    m_state->pending.clear();
  }
  m_state->station.notifyAll();
}

}  // namespace platform
