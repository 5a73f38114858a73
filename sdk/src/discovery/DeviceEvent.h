// Pending arrivals and removals of drives, as the poll implementation keeps
// them until they are ready.
#pragma once

#include <memory>
#include <string>
#include <windows.h>

#include "core/DeviceParams.h"
#include "vorn/SDKUtils.h"

namespace vorn {

class CDevicePollImpl;

// One pending arrival (kind 1) or removal (kind 2) of one drive, with the
// record that the notifications filled in. Repeated notifications of the
// same drive are merged into it (isSame, onEventAgain). Not thread-safe:
// the poll implementation uses events under its pending-event lock.
class CDeviceEvent {
 public:
  enum Kind : int { KIND_CONNECT = 1, KIND_DISCONNECT = 2 };
  // Tests after which an event that is not ready is dropped.
  static constexpr int MAX_TRIES = 250;

  virtual ~CDeviceEvent() = default;

  // Another notification of this event's drive: counts it (repeat count + 1),
  // then touch.
  virtual void onEventAgain(const CDeviceEvent& other);
  // One readiness test; true when the event may fire.
  virtual bool TestReady() { return true; }
  // Hands the record to the poll implementation.
  virtual void Fire(CDevicePollImpl& poll) = 0;
  virtual bool isSame(const CDeviceEvent& other) const = 0;
  virtual std::unique_ptr<CDeviceEvent> clone() const = 0;
  // Called by onEventAgain once the repeat is counted.
  virtual void touch(const CDeviceEvent&) {}

  // Tries below MAX_TRIES; logs the end of an event that ran out of them.
  bool IsValid() const;
  // It will be dropped at its next test.
  void invalidate() { m_tries = MAX_TRIES; }
  void addTry() { ++m_tries; }
  int getTries() const { return m_tries; }

  CDeviceParams& getParams() { return m_params; }
  const CDeviceParams& getParams() const { return m_params; }
  unsigned getRepeatCount() const { return m_repeatCount; }
  int getKind() const { return m_kind; }
  const std::wstring& getPathText() const { return m_pathText; }
  // A null text changes nothing.
  void setPathText(LPCWSTR path);
  // Set when a transparent reconnect is registered for the drive.
  bool getTRSign() const { return m_trSign; }
  void setTRSign(bool sign) { m_trSign = sign; }

 protected:
  explicit CDeviceEvent(Kind kind) : m_kind(kind) {}
  CDeviceEvent(const CDeviceEvent&) = default;
  CDeviceEvent& operator=(const CDeviceEvent&) = delete;

  // The three same-drive rules: equal path texts, equal drive-letter sets,
  // or (for HID records) equal path texts whatever the signs. With
  // `compareSigns` the first two also need equal signs.
  bool matches(const CDeviceEvent& other, bool compareSigns) const;

  unsigned m_repeatCount = 0;

 private:
  CDeviceParams m_params;
  int m_tries = 0;
  int m_kind;
  std::wstring m_pathText;
  bool m_trSign = false;
};

// A pending arrival. Connection repeats are counted only once a removal was
// merged into it; the second counted repeat doubles the wait factor. A merged
// removal also makes the drive be validated again. The readiness rules of
// each Windows version are in DeviceEventWin.h.
class CDeviceEventConnect : public CDeviceEvent {
 public:
  enum Validation : int { VALIDATION_STATE_OK = 0, VALIDATION_STATE_NO = 1, VALIDATION_STATE_CANT_TELL = 2 };

  void onEventAgain(const CDeviceEvent& other) override;
  void Fire(CDevicePollImpl& poll) override;
  bool isSame(const CDeviceEvent& other) const override;
  void touch(const CDeviceEvent& other) override;

  DWORD getFirstTick() const { return m_firstTick; }
  DWORD getLastTick() const { return m_lastTick; }
  int getWaitFactor() const { return m_waitFactor; }
  int getValidationState() const { return m_validation; }

 protected:
  explicit CDeviceEventConnect(int waitFactor);
  // Copies everything but the validation state, which starts over.
  CDeviceEventConnect(const CDeviceEventConnect& other);

  // The seams of the readiness rules: the tick count, and the drive's
  // validation (CSDKUtils::validateDevice).
  virtual DWORD now() const { return GetTickCount(); }
  virtual int validate() { return CSDKUtils::validateDevice(getParams()); }
  // Validates and keeps the answer.
  int revalidate() { return m_validation = validate(); }
  void setValidationState(int state) { m_validation = state; }

 private:
  DWORD m_firstTick;
  DWORD m_lastTick;
  int m_waitFactor;
  int m_validation = VALIDATION_STATE_CANT_TELL;
};

// A pending removal: ready at once.
class CDeviceEventDisconnect : public CDeviceEvent {
 public:
  void Fire(CDevicePollImpl& poll) override;
  bool isSame(const CDeviceEvent& other) const override;

 protected:
  CDeviceEventDisconnect() : CDeviceEvent(KIND_DISCONNECT) {}
  CDeviceEventDisconnect(const CDeviceEventDisconnect&) = default;
};

}  // namespace vorn
