// The walk over the machine's USB host controllers, hubs and ports.
#pragma once

namespace vorn::usb {

class CUSBDevice;

// Runs on the calling thread; opens and closes its own handles.
class CDeviceTreeVisit {
 public:
  // Is handed each attached device that is not a hub until it has what it
  // wants.
  class CVisitor {
   public:
    // True ends the walk of the current hub's remaining ports.
    virtual bool visit(const CUSBDevice& device) = 0;
    virtual ~CVisitor() = default;

    bool isStopped() const { return m_stopped; }

   protected:
    void stop() { m_stopped = true; }

   private:
    bool m_stopped = false;
  };

  // False when the tree could not be walked.
  bool Visit(CVisitor& visitor);
};

}  // namespace vorn::usb
