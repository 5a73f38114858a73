/*
 * Checks that a domain index exists on a drive and, if asked, that the domain has a given type.
 * Both ValidateDomain overloads find the configuration service through the device record and hand
 * over to one shared check, which asks that service first for the number of domains and then for
 * the domain's record. The overloads differ only in the handle that carries the commands: one
 * opens its own for the call, the other uses the caller's.
 */
#include "core/UFDImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"

namespace vorn::q5 {

namespace {

CConfigServiceImpl* configServiceOf(CUFDImpl* device) {
  if (!device) return nullptr;
  return dynamic_cast<CConfigServiceImpl*>(device->queryService(MakeServiceName(CConfigServiceImpl::SERVICE_ID)));
}

STATUS validateOn(CConfigServiceImpl& config, CDeviceHandle& handle, BYTE index, DWORD type) {
  DWORD count = 0;
  // A handle that is not open skips the query, so the count stays 0 and the index is refused as an
  // illegal address, not as a communication failure.
  if (handle.isOpen()) {
    if (const STATUS status = config.getConfiguredDomainsNum(handle, count); status != STATUS_OK) return status;
  }
  if (index == INVALID_DOMAIN_INDEX || index >= count) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  Q5DomainRecord record;
  if (const STATUS status = config.getDomainCfg(handle, index, record); status != STATUS_OK) return status;
  if (type == DT_INVALID) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  if (type != DT_ALL && type != record.type) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  return STATUS_OK;
}

}  // namespace

STATUS CConfigServiceImpl::getConfiguredDomainsNum(CDeviceHandle& handle, DWORD& count) {
  CQ5CfgGetDeviceCfgCmd command(1);
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  count = command.GetDomainsNum();
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomainCfg(CDeviceHandle& handle, BYTE index, Q5DomainRecord& record) {
  if (index == INVALID_DOMAIN_INDEX) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  // The command takes the index plus one: index 0 asks with 1, the same argument the count query
  // uses.
  CQ5CfgGetDeviceCfgCmd command(static_cast<BYTE>(index + 1));
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  const auto found = command.GetDomainCfg(index);
  if (!found) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  record = *found;
  return STATUS_OK;
}

STATUS ValidateDomain(CUFDImpl* device, BYTE index, DWORD type) {
  CConfigServiceImpl* config = configServiceOf(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  CDriveHandle handle(*device);
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return validateOn(*config, handle, index, type);
}

STATUS ValidateDomain(CUFDImpl* device, CDeviceHandle& handle, BYTE index, DWORD type) {
  CConfigServiceImpl* config = configServiceOf(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  return validateOn(*config, handle, index, type);
}

}  // namespace vorn::q5
