// ASPI, the SCSI programming interface of Windows 98 and Me: the module
// "wnaspi32.dll" (present on those profiles), whose two exports the system
// binds at run time with GetProcAddress. Structures in their x86_64 layouts.
#pragma once

#include <cstddef>

#include "win/Types.h"

// SRB_Cmd.
inline constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;

// SRB_Status, and the status byte of GetASPI32SupportInfo.
inline constexpr BYTE SS_PENDING = 0x00;
inline constexpr BYTE SS_COMP = 0x01;
inline constexpr BYTE SS_ERR = 0x04;
inline constexpr BYTE SS_INVALID_CMD = 0x80;
inline constexpr BYTE SS_INVALID_HA = 0x81;
inline constexpr BYTE SS_NO_DEVICE = 0x82;
inline constexpr BYTE SS_INVALID_SRB = 0xE0;
inline constexpr BYTE SS_BUFFER_TO_BIG = 0xE6;
inline constexpr BYTE SS_NO_ADAPTERS = 0xE8;

// SRB_Flags.
inline constexpr BYTE SRB_POSTING = 0x01;
inline constexpr BYTE SRB_DIR_IN = 0x08;
inline constexpr BYTE SRB_DIR_OUT = 0x10;
inline constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

// SRB_HaStat.
inline constexpr BYTE HASTAT_OK = 0x00;
inline constexpr BYTE HASTAT_COMMAND_TIMEOUT = 0x0B;
inline constexpr BYTE HASTAT_SEL_TO = 0x11;

inline constexpr std::size_t SENSE_LEN = 14;

struct SRB_Header {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
};

struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd;  // SC_EXEC_SCSI_CMD
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;   // the SCSI status
  PVOID SRB_PostProc;  // with SRB_EVENT_NOTIFY: an event handle
  PVOID SRB_Rsvd2;
  BYTE SRB_Rsvd3[16];
  BYTE CDBByte[16];
  BYTE SenseArea[SENSE_LEN + 2];
};
using LPSRB = PVOID;

static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8 && offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16 && offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 24);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 32 && offsetof(SRB_ExecSCSICmd, CDBByte) == 64);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 80 && sizeof(SRB_ExecSCSICmd) == 96);

// GetASPI32SupportInfo: status byte (bits 8-15) SS_COMP with the number of
// host adapters in the low byte, or SS_NO_ADAPTERS. Adapter 0 is the
// machine's own; each plugged drive is one more adapter, in plug order, with
// one target (0) whose LUNs are the drive's.
using PGETASPI32SUPPORTINFO = DWORD(WINAPI*)();
// SendASPI32Command: SC_EXEC_SCSI_CMD only (others SS_INVALID_CMD). The
// request is checked first: an adapter that does not exist SS_INVALID_HA;
// SRB_CDBLen 1 to 16, a buffer for a non-zero SRB_BufLen, exactly one
// direction flag with data, and no SRB_POSTING, else SS_INVALID_SRB; data
// above platform::kMaxScsiTransfer SS_BUFFER_TO_BIG. With SRB_EVENT_NOTIFY
// the command then runs on the machine's ASPI thread: the call answers
// SS_PENDING, and at the end SRB_Status is set and the event in
// SRB_PostProc signalled; the request and its buffer must stay valid until
// then. Without it the command runs before the call returns. The ending
// status: SS_COMP (SCSI status GOOD); SS_ERR with SRB_TargStat (CHECK
// CONDITION: the sense in SenseArea, at most SRB_SenseLen bytes); SS_ERR with
// SRB_HaStat HASTAT_SEL_TO (no such target or LUN, or the drive left the bus)
// or HASTAT_COMMAND_TIMEOUT. The call answers the status it leaves in
// SRB_Status; a pending request's SRB_Status is the ASPI thread's to write
// until the event is signalled.
using PSENDASPI32COMMAND = DWORD(WINAPI*)(LPSRB);
