/*
 * Packs domain records into the configuration commands and unpacks them from the reply. Both
 * directions share one 8-byte layout through store and load, so a record read from the drive can
 * be sent back as it is. The read command is built for a number of records, run, and then queried;
 * its accessors weigh the count the drive reports against the bytes the reply holds.
 */
#include "commands/Q5ConfigCommands.h"

#include "logger/Log.h"
#include "transport/ByteOrder.h"

namespace vorn {

namespace {

// One count byte, then the records: 3 records take 25 bytes. The same sum is the offset of a
// record, so record 2 starts at byte 17.
DWORD configLength(DWORD records) { return 1 + records * Q5DomainRecord::SIZE; }

}  // namespace

void Q5DomainRecord::store(BYTE* out) const {
  out[0] = type;
  out[1] = lun;
  StoreLittleEndian16(out + 2, flags);
  StoreLittleEndian32(out + 4, sectors);
}

Q5DomainRecord Q5DomainRecord::load(const BYTE* in) {
  return {in[0], in[1], static_cast<WORD>(in[2] | in[3] << 8), LoadLittleEndian32(in + 4)};
}

CQ5CfgCalcValidDomainSizeCmd::CQ5CfgCalcValidDomainSizeCmd(BYTE type, DWORD sectors, BYTE mode) {
  SetParam8(*this, 0, type);
  SetParam32(*this, 1, sectors);
  SetParam8(*this, 5, mode);
}

// Asking for 0 records leaves a one-byte reply, enough to learn the count alone.
CQ5CfgGetDeviceCfgCmd::CQ5CfgGetDeviceCfgCmd(BYTE recordsAsked)
    : CQ5PrivateCommand(configLength(recordsAsked), CODE, DIRECTION_IN, NO_LUN, 0), m_recordsAsked(recordsAsked) {}

BYTE CQ5CfgGetDeviceCfgCmd::GetDomainsNum() const {
  VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainsNum --- enter");
  const BYTE* count = ReplyBytes(*this, 0, 1);
  if (!count) {
    VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainsNum --- exit error");
    return 0;
  }
  VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainsNum --- %d domains", *count);
  return *count;
}

std::optional<Q5DomainRecord> CQ5CfgGetDeviceCfgCmd::GetDomainCfg(DWORD index) const {
  const BYTE domains = GetDomainsNum();
  VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainCfg --- GetDomainsNum returned: %d domains", domains);
  const BYTE* field = ReplyBytes(*this, 1 + index * Q5DomainRecord::SIZE, Q5DomainRecord::SIZE);
  // The drive can report more domains than were asked for: with 5 domains and 2 records asked,
  // index 2 gives none. The index tests also cover the 32-bit offset above, which wraps for a huge
  // index: 0x20000000 * 8 is 0 and would name the first record.
  if (index >= domains || index >= m_recordsAsked || !field) return std::nullopt;
  VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainCfg --- Enter domain extract");
  const Q5DomainRecord record = Q5DomainRecord::load(field);
  VORN_LOG(LOG_DEBUG, "CQ5CfgGetDeviceCfgCmd::GetDomainCfg ---\r\n--- domainType: %d, LUN %d, flags %X, size %X",
           record.type, record.lun, record.flags, record.sectors);
  return record;
}

std::optional<Q5DomainRecord> CQ5CfgGetDeviceCfgCmd::GetFirstDomainCfg() const {
  const BYTE domains = GetDomainsNum();
  // Stricter than GetDomainCfg(0): with 3 domains the reply must hold all 25 bytes, although only
  // bytes 1-8 are read. A count of at least 1 also means at least 9 bytes, so the pointer given to
  // load is not null.
  if (domains == 0 || getDataSize() < configLength(domains)) return std::nullopt;
  return Q5DomainRecord::load(ReplyBytes(*this, 1, Q5DomainRecord::SIZE));
}

CQ5CfgSetDeviceCfgCmd::CQ5CfgSetDeviceCfgCmd(BYTE count, const Q5DomainRecord* records)
    : CQ5PrivateCommand(configLength(count), CODE, DIRECTION_OUT, NO_LUN, 0) {
  kav_assert(records != NULL || count == 0);
  getData()[0] = count;
  if (!records) return;
  for (DWORD i = 0; i < count; ++i) records[i].store(getData() + configLength(i));
}

CQ5CfgDomainAddCmd::CQ5CfgDomainAddCmd(const Q5DomainRecord& record) { record.store(getData()); }

CQ5CfgDomainRemoveCmd::CQ5CfgDomainRemoveCmd(const BYTE* bytes, DWORD length)
    : CQ5PrivateCommand(length, CODE, DIRECTION_OUT, NO_LUN, 0) {
  kav_assert(bytes != NULL || length == 0);
  PutData(*this, 0, bytes, length);
}

CQ5CfgDomainChangeTypeCmd::CQ5CfgDomainChangeTypeCmd(BYTE index, BYTE type, DWORD flags) {
  // The flags go out least significant byte first: 0x123456 becomes 56 34 12.
  const BYTE fields[5] = {index, type, static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8),
                          static_cast<BYTE>(flags >> 16)};
  PutData(*this, 0, fields, sizeof fields);
}

CQ5CfgDomainSetFlagsCmd::CQ5CfgDomainSetFlagsCmd(BYTE index, WORD flags) {
  const BYTE fields[3] = {index, static_cast<BYTE>(flags), static_cast<BYTE>(flags >> 8)};
  PutData(*this, 0, fields, sizeof fields);
}

}  // namespace vorn
