/*
 * Stores a service's name and a plain pointer to its device, which setData replaces.
 */
#include "core/KAVAPI.h"

#include <utility>

namespace vorn {

CKAVAPI::CKAVAPI(std::string name, CUFDImpl* device) : m_name(std::move(name)), m_pDevice(device) {}

CKAVAPI::~CKAVAPI() = default;

void CKAVAPI::setData(CUFDImpl* device) { m_pDevice = device; }

}  // namespace vorn
