// The multimedia control interface, as far as the system uses it: opening
// the CD audio device of a drive and moving its door.
#pragma once

#include "win/Types.h"

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

// Commands.
inline constexpr UINT MCI_OPEN = 0x0803;
inline constexpr UINT MCI_CLOSE = 0x0804;
inline constexpr UINT MCI_SET = 0x080D;

// Flags.
inline constexpr DWORD MCI_NOTIFY = 0x00000001;
inline constexpr DWORD MCI_WAIT = 0x00000002;
inline constexpr DWORD MCI_OPEN_ELEMENT = 0x00000200;
inline constexpr DWORD MCI_OPEN_TYPE = 0x00002000;
inline constexpr DWORD MCI_SET_DOOR_OPEN = 0x00000100;
inline constexpr DWORD MCI_SET_DOOR_CLOSED = 0x00000200;

// Errors.
inline constexpr MCIERROR MCIERR_BASE = 256;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_ID = MCIERR_BASE + 1;
inline constexpr MCIERROR MCIERR_UNRECOGNIZED_KEYWORD = MCIERR_BASE + 3;
inline constexpr MCIERROR MCIERR_UNRECOGNIZED_COMMAND = MCIERR_BASE + 5;
inline constexpr MCIERROR MCIERR_HARDWARE = MCIERR_BASE + 6;
inline constexpr MCIERROR MCIERR_INVALID_DEVICE_NAME = MCIERR_BASE + 7;
inline constexpr MCIERROR MCIERR_MISSING_PARAMETER = MCIERR_BASE + 17;
inline constexpr MCIERROR MCIERR_FLAGS_NOT_COMPATIBLE = MCIERR_BASE + 28;
inline constexpr MCIERROR MCIERR_INVALID_FILE = MCIERR_BASE + 40;
inline constexpr MCIERROR MCIERR_NULL_PARAMETER_BLOCK = MCIERR_BASE + 41;

struct MCI_GENERIC_PARMS {
  DWORD_PTR dwCallback;
};
using LPMCI_GENERIC_PARMS = MCI_GENERIC_PARMS*;

struct MCI_OPEN_PARMSW {
  DWORD_PTR dwCallback;
  MCIDEVICEID wDeviceID;  // set by MCI_OPEN
  LPCWSTR lpstrDeviceType;
  LPCWSTR lpstrElementName;
  LPCWSTR lpstrAlias;
};
using LPMCI_OPEN_PARMSW = MCI_OPEN_PARMSW*;

struct MCI_SET_PARMS {
  DWORD_PTR dwCallback;
  DWORD dwTimeFormat;
  DWORD dwAudio;
};
using LPMCI_SET_PARMS = MCI_SET_PARMS*;

// Answers 0 or an MCIERR_ code; every command completes before it returns
// (MCI_WAIT is accepted and changes nothing; MCI_NOTIFY and other flags
// answer MCIERR_UNRECOGNIZED_KEYWORD). Thread-safe.
// - MCI_OPEN (device id 0) with MCI_OPEN_TYPE "cdaudio" (any case) and,
//   with MCI_OPEN_ELEMENT, the drive as "F:" or "F:\" (without an element
//   the first CD-ROM drive): sets wDeviceID. Another type:
//   MCIERR_INVALID_DEVICE_NAME; an element that is no CD-ROM drive, or no CD-ROM
//   drive at all: MCIERR_INVALID_FILE; no type: MCIERR_MISSING_PARAMETER; a
//   null parameter block: MCIERR_NULL_PARAMETER_BLOCK.
// - MCI_SET with MCI_SET_DOOR_OPEN ejects the medium: the drive's CD volume
//   goes away and the drive presents it again after its own delay (or at
//   MCI_SET_DOOR_CLOSED). Both flags at once: MCIERR_FLAGS_NOT_COMPATIBLE; a
//   drive that has left the bus: MCIERR_HARDWARE.
// - MCI_CLOSE frees the id. An id not open: MCIERR_INVALID_DEVICE_ID.
// Other commands: MCIERR_UNRECOGNIZED_COMMAND.
MCIERROR mciSendCommandW(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand, DWORD_PTR dwParam);
