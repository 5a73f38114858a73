/*
 * Implements events as a flag guarded by the dispatcher's mutex, with the Win32 calls on top.
 * Setting raises the flag under the lock and then wakes the waiters that list this event; a wait
 * that succeeds consumes the flag through satisfyWait() if the event is auto-reset.
 */
#include "kernel/Event.h"

#include "kernel/NamedObjects.h"
#include "win/Synch.h"

namespace platform {

DWORD Event::satisfyWait(DWORD) {
  // Clearing here, under the lock the wait already holds, is what lets just one waiter through an
  // auto-reset event.
  if (!m_manualReset) m_signaled = false;
  return WAIT_OBJECT_0;
}

void Event::set() {
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    m_signaled = true;
  }
  Dispatcher::instance().notify(*this);
}

void Event::reset() {
  std::lock_guard lock(Dispatcher::instance().mutex());
  m_signaled = false;
}

}  // namespace platform

using platform::Event;
using platform::ObjectName;

namespace {

std::shared_ptr<Event> eventOf(HANDLE handle) {
  auto event = platform::HandleTable::instance().lookupAs<Event>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  return platform::createNamedObject<Event>(lpName, [&](const ObjectName&, bool&) {
    return std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE);
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  // The factory runs only when the name has no live object in this process. Events have no shared
  // file to look in, so it reports not found.
  return platform::openNamedObject<Event>(lpName, [](const ObjectName&, bool&) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::shared_ptr<Event>();
  });
}

BOOL SetEvent(HANDLE hEvent) {
  auto event = eventOf(hEvent);
  if (!event) return FALSE;
  event->set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto event = eventOf(hEvent);
  if (!event) return FALSE;
  event->reset();
  return TRUE;
}
