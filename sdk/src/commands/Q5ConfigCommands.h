// The platform family's domain configuration commands (CFG).
#pragma once

#include <optional>
#include <windows.h>

#include "commands/Q5Commands.h"
#include "vorn/DomainTypes.h"

namespace vorn {

// One domain as the configuration commands carry it (8 bytes: type, LUN,
// 16-bit flags, size in 512-byte sectors).
struct Q5DomainRecord {
  static constexpr DWORD SIZE = 8;

  BYTE type = 0;  // DOMAIN_TYPE
  BYTE lun = 0;
  WORD flags = 0;  // DOMAIN_FLAGS
  DWORD sectors = 0;

  void store(BYTE* out) const;
  static Q5DomainRecord load(const BYTE* in);
  friend bool operator==(const Q5DomainRecord&, const Q5DomainRecord&) = default;
};

// 0x20: the valid domain size nearest to `sectors` for a domain of `type`;
// 4 bytes in. Parameters: byte 0 type, 1-4 sectors, 5 the caller's mode.
class CQ5CfgCalcValidDomainSizeCmd : public TQ5Command<0x20, 4, DIRECTION_IN> {
 public:
  CQ5CfgCalcValidDomainSizeCmd(BYTE type, DWORD sectors, BYTE mode);

  // In sectors; 0 without a reply.
  DWORD getValidDomainSize() const { return ReplyDword(*this, 0); }
};

// 0x21: the drive's domains, 8n + 1 bytes in for n records: byte 0 the
// number of domains on the drive, then one record per domain, up to n.
class CQ5CfgGetDeviceCfgCmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x21;

  explicit CQ5CfgGetDeviceCfgCmd(BYTE recordsAsked);

  // Reply byte 0; 0 without a reply.
  BYTE GetDomainsNum() const;
  // The record of domain `index`; none unless the index is below both the
  // drive's count and the number asked for.
  std::optional<Q5DomainRecord> GetDomainCfg(DWORD index) const;
  // The first record when the count is not 0 and the reply holds every
  // record the count names; else none.
  std::optional<Q5DomainRecord> GetFirstDomainCfg() const;

 private:
  BYTE m_recordsAsked;
};

// 0x22: sets the drive's domains; 8n + 1 bytes out (byte 0 = n, then the
// records). `records` holds n records.
class CQ5CfgSetDeviceCfgCmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x22;

  CQ5CfgSetDeviceCfgCmd(BYTE count, const Q5DomainRecord* records);
};

// 0x23: adds one domain; 8 bytes out.
class CQ5CfgDomainAddCmd : public TQ5Command<0x23, Q5DomainRecord::SIZE, DIRECTION_OUT> {
 public:
  explicit CQ5CfgDomainAddCmd(const Q5DomainRecord& record);
};

// 0x24: removes domains; the caller's `length` bytes out.
class CQ5CfgDomainRemoveCmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x24;

  CQ5CfgDomainRemoveCmd(const BYTE* bytes, DWORD length);
};

// 0x25: changes a domain's type; 5 bytes out: index, new type, the low 24
// bits of the flags.
class CQ5CfgDomainChangeTypeCmd : public TQ5Command<0x25, 5, DIRECTION_OUT> {
 public:
  CQ5CfgDomainChangeTypeCmd(BYTE index, BYTE type, DWORD flags);
};

// 0x26: sets a domain's flags; 3 bytes out: index, 16-bit flags.
class CQ5CfgDomainSetFlagsCmd : public TQ5Command<0x26, 3, DIRECTION_OUT> {
 public:
  CQ5CfgDomainSetFlagsCmd(BYTE index, WORD flags);
};

}  // namespace vorn
