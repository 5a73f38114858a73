// One SCSI command for the pass-through transports.
#pragma once

#include <array>
#include <string>
#include <vector>
#include <windows.h>

namespace vorn {

class CSCSIExec;

// A command block (byte 0 the operation code), a data buffer owned (allocated
// zeroed) or borrowed from the caller, a direction (DataDirection), the LUN
// byte, a 32-byte sense area and a time-out in milliseconds (0: the
// transport's default). The transport records how many data bytes moved; a
// command answers its reply only from those bytes. Not copyable, not
// thread-safe.
class CSCSICommand {
 public:
  static constexpr DWORD SENSE_SIZE = 32;
  // The longest block the transports carry.
  static constexpr DWORD MAX_CDB_SIZE = 16;

  // Owns `dataLength` zeroed bytes. A block size of 0 fails the consistency
  // check and gives an empty block.
  CSCSICommand(DWORD dataLength, DWORD cdbSize, BYTE operationCode, BYTE direction, BYTE lun, DWORD timeoutMs);
  // Borrows `data` of `dataLength` bytes.
  CSCSICommand(void* data, DWORD dataLength, DWORD cdbSize, BYTE operationCode, BYTE direction, BYTE lun,
               DWORD timeoutMs);
  virtual ~CSCSICommand();
  CSCSICommand(const CSCSICommand&) = delete;
  CSCSICommand& operator=(const CSCSICommand&) = delete;

  // Copies `size` parameter bytes into the block from byte 3. A null block or
  // a size outside 1 to the room after byte 3 fails the consistency check; of
  // a longer block only the bytes that fit are copied.
  virtual void setParams(const BYTE* params, DWORD size);
  virtual BYTE* getBuffer() { return m_pData; }
  virtual DWORD getDataSize() const { return m_dataLength; }
  // Runs after a successful transfer; false fails the command.
  virtual bool postProcess() { return true; }

  const BYTE* getCdb() const { return m_cdb.data(); }
  DWORD getCdbSize() const { return static_cast<DWORD>(m_cdb.size()); }
  BYTE getDirection() const { return m_direction; }
  BYTE getLun() const { return m_lun; }
  BYTE* getSense() { return m_sense.data(); }
  const BYTE* getSense() const { return m_sense.data(); }
  DWORD getTimeout() const { return m_timeoutMs; }
  void setTimeout(DWORD timeoutMs) { m_timeoutMs = timeoutMs; }
  // Data bytes moved by the last execution (0 before one).
  DWORD getTransferred() const { return m_transferred; }
  // Whether the last transfer brought at least the reply bytes the command
  // reads: by default its whole data length when it reads from the device.
  bool isReplyComplete() const { return m_direction != 1 || m_transferred >= m_minimumReply; }

 protected:
  BYTE* cdb() { return m_cdb.data(); }
  // The command reads replies of at least `bytes` bytes (capped at the data length).
  void setMinimumReply(DWORD bytes);
  // Copies at most `room` parameter bytes to byte 3 onwards, never past the
  // block.
  void copyParams(const BYTE* params, DWORD size, DWORD room);
  // Reply byte `offset` when it was transferred, else 0.
  BYTE replyByte(DWORD offset) const { return offset < m_transferred ? m_pData[offset] : 0; }
  // The reply text at [offset, offset + length), cut at the first zero and
  // at the end of what was transferred.
  std::string replyText(DWORD offset, DWORD length) const;

 private:
  friend class CSCSIExec;

  void setTransferred(DWORD bytes);

  DWORD m_nCdbSize;
  std::vector<BYTE> m_cdb;  // m_nCdbSize bytes
  DWORD m_dataLength;
  BYTE* m_pData = nullptr;
  BYTE m_direction;
  BYTE m_lun;
  std::array<BYTE, SENSE_SIZE> m_sense{};
  DWORD m_timeoutMs;
  DWORD m_transferred = 0;
  DWORD m_minimumReply;
  std::vector<BYTE> m_ownedData;
};

}  // namespace vorn
