// The base of every service implementation that a drive carries.
#pragma once

#include <memory>
#include <string>

namespace vorn {

class CUFDImpl;

// Registered in its drive's device object under its name; the device object
// keeps a clone (clone) and tells it its owner (setData). Copies are
// independent objects that share the owner.
class CKAVAPI {
 public:
  explicit CKAVAPI(std::string name, CUFDImpl* device = nullptr);
  CKAVAPI(const CKAVAPI& other) = default;
  CKAVAPI& operator=(const CKAVAPI& other) = default;
  virtual ~CKAVAPI();

  // A new copy of the concrete implementation.
  virtual std::unique_ptr<CKAVAPI> clone() const = 0;
  // Stores the owning device object.
  virtual void setData(CUFDImpl* device);

  const std::string& getName() const { return m_name; }
  // Null until setData.
  CUFDImpl* getDevice() const { return m_pDevice; }

 private:
  std::string m_name;
  CUFDImpl* m_pDevice;
};

}  // namespace vorn
