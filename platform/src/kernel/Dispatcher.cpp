#include <algorithm>

#include "platform/KernelObject.h"

namespace platform {

// Never destroyed: threads may still wait on it while the process exits, and
// destroying a condition variable that has waiters blocks.
Dispatcher& Dispatcher::instance() {
  static auto* dispatcher = new Dispatcher;
  return *dispatcher;
}

void Dispatcher::enlist(Waiter& waiter) {
  std::lock_guard lock(m_waitersLock);
  m_waiters.push_back(&waiter);
}

void Dispatcher::withdraw(Waiter& waiter) {
  std::lock_guard lock(m_waitersLock);
  std::erase(m_waiters, &waiter);
}

void Dispatcher::notifyAll() {
  m_cond.notify_all();
  std::lock_guard lock(m_waitersLock);
  for (Waiter* waiter : m_waiters) waiter->wake.notify_one();
}

void Dispatcher::notify(const KernelObject& object) {
  std::lock_guard lock(m_waitersLock);
  for (Waiter* waiter : m_waiters)
    if (std::any_of(waiter->objects.begin(), waiter->objects.end(),
                    [&object](const auto& waited) { return waited.get() == &object; }))
      waiter->wake.notify_one();
}

}  // namespace platform
