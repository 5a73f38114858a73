// Listeners: observers of the event subject that turn event types into four
// calls.
#pragma once

#include <memory>

#include "discovery/EventSubject.h"
#include "vorn/DeviceFilter.h"
#include "vorn/UFD.h"

namespace vorn {

class CDeviceListener;

// The observer that the subject and the poll's registration queue hold for
// one listener.
class CDeviceListenerImpl : public TObserver<CKAVSDK, CUFD, CKAVEvent::event_t> {
 public:
  explicit CDeviceListenerImpl(CDeviceListener& owner) : m_pOwner(&owner) {}
  // A type outside 1 to 17 fails the consistency check; a device the
  // listener does not accept is ignored.
  void update(CKAVSDK& subject, const CUFD& device, const CKAVEvent::event_t* event) override;

 private:
  CDeviceListener* m_pOwner;
};

// The listener operations run on the poll thread, with the subject's lock or
// the poll's registration-queue lock held: they must not add or remove
// listeners. Listening runs from startListening to stopListening; events
// announced before the poll thread registered the listener reach it only as
// the replay of the drives present. Once stopListening has returned no
// operation runs any more, so a derived class calls it in its own
// destructor.
class CDeviceListener {
 public:
  // Keeps a clone of `filter` (null: every device).
  explicit CDeviceListener(const IDeviceFilter* filter = nullptr);
  // Stops listening.
  virtual ~CDeviceListener();
  CDeviceListener(const CDeviceListener&) = delete;
  CDeviceListener& operator=(const CDeviceListener&) = delete;

  virtual void onDeviceConnected(const CUFD& device) = 0;
  virtual void onDeviceDisconnected(const CUFD& device) = 0;
  // `code`: the update code of the event type (CKAVEvent::updateCode).
  virtual void onDeviceUpdated(const CUFD& device, unsigned code) = 0;
  virtual void onDeviceEvent4(const CUFD& device);

  // Starts device polling and queues this listener for registration with
  // the subject (types 17 down to 1) on the poll thread.
  void startListening();
  // Takes it out of the registration queue and detaches it from the
  // subject; waits for a replay or announcement that is calling it.
  void stopListening();
  // The filter's answer; true without a filter.
  bool accept(const CUFD& device);

 private:
  std::unique_ptr<CDeviceListenerImpl> m_pImpl;
  std::unique_ptr<IDeviceFilter> m_pFilter;
};

}  // namespace vorn
