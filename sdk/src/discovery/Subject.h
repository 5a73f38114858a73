// Announces events of type Event about an Arg to the observers of that type.
#pragma once

#include <list>
#include <map>

#include "core/MutexLock.h"

namespace vorn {

// Called by the subject for the events it was attached to.
template <class Base, class Arg, class Event>
class TObserver {
 public:
  virtual ~TObserver() = default;
  virtual void update(Base& subject, const Arg& arg, const Event* event) = 0;
};

// Base carries the state that the events are about; Mutex guards the
// observer lists. The subject does not own its observers. notify() calls
// them under the lock, so detach() waits for a running notify().
template <class Base, class Arg, class Event, class Mutex>
class TSubject : public Base {
 public:
  using observer_type = TObserver<Base, Arg, Event>;

  // Appends `observer` to the list of `event`; no test for duplicates.
  void attach(Event event, observer_type* observer) {
    TMutexLock<Mutex> lock(m_lock);
    m_observers[event].push_back(observer);
  }
  // Removes every occurrence of `observer`.
  void detach(observer_type* observer) {
    TMutexLock<Mutex> lock(m_lock);
    for (auto& entry : m_observers) entry.second.remove(observer);
  }
  // Calls update on every observer of `event`, in attachment order.
  void notify(Event event, const Arg& arg) {
    TMutexLock<Mutex> lock(m_lock);
    const auto found = m_observers.find(event);
    if (found == m_observers.end()) return;
    for (observer_type* observer : found->second) observer->update(*this, arg, &event);
  }

 private:
  Mutex m_lock;
  std::map<Event, std::list<observer_type*>> m_observers;
};

}  // namespace vorn
