/*
 * Maps a status code to a fixed English text for logs and messages. One switch does the whole job:
 * there is no table to set up, no shared state and no allocation. The results are string literals,
 * so they live as long as the program, need no freeing and can be read from any thread.
 */
#include "vorn/Status.h"

namespace vorn {

const wchar_t* StatusToString(STATUS status) {
  // A switch rather than an array indexed by the code: the status values may have gaps or be
  // renumbered without shifting a text to the wrong code. Two statuses of equal value would not
  // compile here.
  switch (status) {
    case STATUS_OK: return L"Ok";
    // A second success code with a value of its own. A caller that compares with STATUS_OK alone
    // takes this one for a failure.
    case STATUS_OK_ALREADY_IN_STATE: return L"Ok, the device is already in the requested state";
    case STATUS_WRONG_PARAMETERS: return L"Wrong parameters";
    case STATUS_WRONG_DEVICE_STATE: return L"Device is not in the required state";
    case STATUS_CONFIGURATION_ERROR: return L"Configuration Error";
    case STATUS_PATH_ERROR: return L"Path error";
    case STATUS_ERROR: return L"Error occured";
    case STATUS_INTERNAL_ERROR: return L"SDK internal error";
    case STATUS_STRING_CONVERSION_ERROR: return L"String conversion error";
    case STATUS_DOMAIN_TYPE_NOT_SUPPORTED: return L"Domain Type not supported";
    case STATUS_ILLEGAL_DOMAIN_ADDRESS: return L"Illegal domain address or address is not in range";
    case STATUS_TOO_MANY_DOMAINS: return L"Trying to configure more domains than possible";
    case STATUS_CAPACITY_EXCEEDED:
      return L"The sum of the domain capacities is larger than the toal device capacity";
    case STATUS_OS_NOT_SUPPORTED: return L"Operating System is not supported";
    case STATUS_COMMUNICATION_FAILURE: return L"Communication failure";
    case STATUS_AUTHENTICATION_FAILURE: return L"Authentication failure";
    case STATUS_DEVICE_LOCK_FAILURE: return L"Device lock failure";
    case STATUS_FORMAT_FAILURE: return L"Format failure";
    case STATUS_HINT_FAILURE: return L"Hint failure";
    case STATUS_FILE_SYSTEM_REFRESH_FAILURE: return L"Failed to refresh the file system no the device";
    case STATUS_SECURE_SESSION_FAILED: return L"Secure session failed";
    case STATUS_CD_OWNER_SESSION_NEEDED: return L"Secure session CD owner type is needed";
    case STATUS_SECURE_SESSION_NOT_INITIALIZED: return L"Secure session not initialized";
    case STATUS_PRIVATE_AREA_LOGIN_FAILED: return L"Failed to login private area";
    case STATUS_DEVICE_NOT_CONNECTED: return L"Device is not connected";
    case STATUS_DEVICE_NOT_READY: return L"Device is not ready";
    case STATUS_DEVICE_WRITE_PROTECTED: return L"Device is not writable (write protected)";
    case STATUS_PRIVATE_AREA_EXISTS: return L"Cannot configure device while a private area exists";
    case STATUS_CD_DOMAIN_LOCKED: return L"Cannot configure device while a CD domain is locked";
    case STATUS_HIDDEN_AREA_FULL: return L"Hidden area is full";
    case STATUS_DATA_NOT_FOUND: return L"Data not found";
    case STATUS_OPERATION_NOT_COMPLETED: return L"Operation is not completed";
    case STATUS_WRONG_HIDDEN_AREA_VERSION: return L"Wrong hidden area version";
    case STATUS_BUFFER_TOO_SMALL: return L"Buffer too small";
    case STATUS_NOT_SUPPORTED: return L"Command is not supported";
    case STATUS_NOT_ADMIN: return L"The operation is not supported in non-admin mode";
    case STATUS_DOMAIN_NOT_FOUND: return L"The requested domain cannot be found";
    case STATUS_CONFIGURATION_NOT_ALLOWED: return L"Configuration is not allowed for the current device state";
    case STATUS_SINGLE_DOMAIN_RESIZE_NOT_ALLOWED: return L"Updating a single domain size is not allowed";
    // Keeps the result non-null for any value, so callers can print it untested. A new status that
    // gets no case above ends up here too, without any error.
    default: return L"Unknown status";
  }
}

}  // namespace vorn
