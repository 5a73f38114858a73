// The platform family's private area service (service id 12).
#pragma once

#include <memory>
#include <windows.h>

#include "commands/PrivateCommand.h"
#include "commands/Q5SecureSessionCommands.h"
#include "core/ServiceImpl.h"
#include "q5/SecureSessionExec.h"
#include "vorn/DomainAddress.h"
#include "vorn/PrivateAreaConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/StatusCallback.h"
#include "vorn/q5/PrivateAreaConfiguration.h"

namespace vorn::q5 {

// Runs a private-area command with a password digest in the private-area
// secure session of its domain, opening one around it when none is open.
using CPrivateAreaExec = TQ5SecureSessionExec<CQ5PSSStartPrivateAreaSecureSessionCmd, CQ5PrivateCommand>;

// The password-protected part at the end of a removable domain: sizes and
// login state, login and logout with the password's MD5 digest, creating,
// resizing and removing the area, making a whole-domain area public, the
// password and its hint (kept in the hidden area through the cookie service
// as UTF-8, section "SDK_PA_API_HINT_SECTION", entry
// "SDK_PA_API_HINT_ENTRY_<domain index>").
//
// Stateless: the drive holds the area and whether it is open. Any thread may
// call; each call opens the handles it needs unless it is given one (an "own
// handle": owning, read and write, shared for both, on the drive's default
// path; one that does not open answers 200). Calls block on the drive's
// commands; configure also formats and may wait for the drive to come back.
// Digests travel only inside the private-area secure session; the parameter
// reads and the logout run plainly. Statuses: 100 a missing password or
// hint, a hint of more than 32 characters; 101 configure of an open area
// without force; 102 no private area (login, logout, changePassword), or
// one that does not cover its domain (makeSecuredDiskPublic); 104 the
// write-protection state or the rounded size unknown, no cookie service;
// 106 a text that does not convert; 107, 108 not a removable domain of the
// drive, an unresolved address; 200 a handle, a command (a wrong password
// and too many attempts included: the drive's error is the utilities
// service's last error) or the drive's parameters that do not add up; 202
// the volumes cannot be locked; 203 a format step of configure failed; 204
// the hint not stored after a password change; 302 a write-protected domain
// without force.
class CPrivateAreaImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 12;
  static constexpr DWORD HINT_LEN = 32;
  static constexpr DWORD ROOT_FIELDS_LENGTH = 4;

  explicit CPrivateAreaImpl(WORD version, CUFDImpl* device = nullptr);
  // A service of another id built on this one.
  CPrivateAreaImpl(WORD serviceId, WORD version, CUFDImpl* device);

  std::unique_ptr<CKAVAPI> clone() const override;

  // 0, or 200 when the command fails.
  virtual STATUS executeCommand(CDeviceHandle& handle, CPrivateCommand& command);
  // Turns the whole-domain private area public with its bytes and clears
  // the hint; a domain without a private area stays as it is (0). With
  // `lock` (and privilege D) the drive's volumes are locked meanwhile.
  virtual STATUS makeSecuredDiskPublic(CDomainAddress& address, LPCWSTR password, bool lock);
  // Opens the private area with the 16-byte `digest` through `exec`; 0 at
  // once when it is open.
  virtual STATUS login(CDeviceHandle& handle, CDomainAddress& address, const BYTE* digest, CPrivateAreaExec& exec);
  // Closes an open private area after the volume's unwritten data is
  // flushed; 0 when it is closed.
  virtual STATUS logout(CDeviceHandle& handle, CDomainAddress& address);
  virtual STATUS getAreaSizes(CDomainAddress& address, ULONGLONG& publicBytes, ULONGLONG& privateBytes);
  // The largest private area the drive makes, in bytes.
  virtual STATUS getConfigurationBoundaries(ULONGLONG& bytes);
  virtual STATUS changePassword(CDomainAddress& address, LPCWSTR oldPassword, LPCWSTR newPassword,
                                LPCWSTR newHint);
  // The drive's login-attempt value.
  virtual STATUS getAreaParameter(CDomainAddress& address, DWORD& value);
  // The ROOT_FIELDS_LENGTH service-specific bytes of service 12.
  virtual STATUS getRootSpecificFields(BYTE* buffer);
  // The valid private-area size nearest above `size`, in bytes.
  virtual STATUS roundSize(CDeviceHandle& handle, CDomainAddress& address, ULONGLONG size, ULONGLONG& rounded);
  virtual STATUS isLoggedIn(CDeviceHandle& handle, CDomainAddress& address, bool& loggedIn);
  virtual STATUS isConfigured(CDeviceHandle& handle, CDomainAddress& address, bool& configured);

  virtual STATUS getPrivateAreaConfiguration(CDomainAddress& address, CPrivateAreaConfiguration& configuration);
  virtual STATUS isConfigured(CDomainAddress& address, bool& configured);
  // Makes the private area of `config` (size 0: none) on `handle`, formats
  // its parts with `format` and leaves a whole-domain area open. Failures
  // before the change are also told to `status` (onError). `force` logs an
  // open area out and clears a write protection first. Progress: the
  // private part's format, then the public part's, by their shares.
  virtual STATUS configure(CDeviceHandle& handle, CDomainAddress& address, CPrivateAreaConfig& config,
                           CProgressCallback* progress, CStatusCallback* status, bool force, bool format);
  // configure with size 0 and an empty password, hint and labels.
  virtual STATUS removePrivateArea(CDeviceHandle& handle, CDomainAddress& address, CProgressCallback* progress,
                                   CStatusCallback* status, bool force, bool format);
  // Stores the domain's hint (`skipValidation`: without checking the domain).
  virtual STATUS setHint(CDomainAddress& address, LPCWSTR hint, bool skipValidation);
  virtual STATUS clearHint(CDomainAddress& address);

 private:
  // The drive's 0xA0 reply.
  struct AreaParameters {
    DWORD totalSectors = 0;
    DWORD privateSectors = 0;
    bool loggedIn = false;
    DWORD loginAttempts = 0;
  };
  // Those of the domain at `address` on `handle`: 108 unresolved, 200 when
  // the command fails.
  STATUS readParameters(CDeviceHandle& handle, CDomainAddress& address, AreaParameters& parameters);
  // On an own handle, after ValidateDomain; 200 also for private sectors
  // above the total.
  STATUS readValidated(CDomainAddress& address, AreaParameters& parameters, LPCSTR caller);
};

}  // namespace vorn::q5
