// One vendor command to a drive: code, data phase, parameters, time-out.
#pragma once

#include <vector>
#include <windows.h>

namespace vorn {

// Direction of a data phase, as the transports take it.
enum DataDirection : BYTE {
  DIRECTION_OUT = 0,   // host to device
  DIRECTION_IN = 1,    // device to host
  DIRECTION_NONE = 2,  // no data
};

// The LUN byte of a command that addresses no LUN.
inline constexpr BYTE NO_LUN = 0xFF;

inline constexpr DWORD Q5_PARAMS_SIZE = 9;
inline constexpr DWORD KAV_PARAMS_SIZE = 7;

// The data buffer is either owned (allocated zeroed by the command, freed
// with it) or borrowed (the caller keeps it alive and at least as large as
// the capacity while the command uses it). The data length never exceeds the
// capacity. The parameter block is always owned. Not thread-safe.
class CPrivateCommand {
 public:
  // Owns `dataLength` zeroed bytes (none when 0).
  CPrivateCommand(DWORD paramsSize, DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs);
  // Borrows `data`, whose capacity is `dataLength`.
  CPrivateCommand(DWORD paramsSize, void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                  DWORD timeoutMs);
  // An owned buffer is copied with the source's current data length, which
  // becomes the copy's capacity; a borrowed one is shared.
  CPrivateCommand(const CPrivateCommand& other);
  // An owned source buffer is copied into as many bytes as its capacity; a
  // borrowed one is shared. Every field and the parameters are taken over.
  CPrivateCommand& operator=(const CPrivateCommand& other);
  virtual ~CPrivateCommand();

  WORD getCode() const { return m_code; }
  // The whole data phase as the transports move it.
  BYTE* getData() const { return m_pData; }
  DWORD getDataSize() const { return m_dataLength; }
  DWORD getDataCapacity() const { return m_dataCapacity; }
  BYTE getDirection() const { return m_direction; }
  const BYTE* getParams() const { return m_params.data(); }
  BYTE* getParams() { return m_params.data(); }
  DWORD getParamsSize() const { return m_paramsSize; }
  bool ownsData() const { return m_ownsData; }
  // Set for commands after which the drive detaches itself: no status is awaited.
  bool isNoStatus() const { return m_noStatus; }
  void setNoStatus(bool noStatus) { m_noStatus = noStatus; }
  BYTE getLun() const { return m_lun; }
  // Set for a query answered by one report without a status phase over HID.
  bool isSingleReply() const { return m_singleReply; }
  void setSingleReply(bool singleReply) { m_singleReply = singleReply; }
  // Milliseconds; 0 is the transport's default.
  DWORD getTimeout() const { return m_timeoutMs; }
  void setTimeout(DWORD timeoutMs) { m_timeoutMs = timeoutMs; }

  // Copies `size` bytes to the start of the parameter block. A null block, a
  // size of 0 or one above the block's size fails the consistency check; of
  // a longer block only the bytes that fit are copied.
  void setParams(const BYTE* params, DWORD size);
  // False, and unchanged, when `length` is above the capacity.
  bool setDataSize(DWORD length);
  // Frees an owned buffer and borrows `data`; length and capacity become
  // `length`.
  void setDataBuffer(void* data, DWORD length);

 private:
  void adoptData(const CPrivateCommand& other, DWORD allocated);

  WORD m_code;
  BYTE* m_pData = nullptr;
  DWORD m_dataLength;
  DWORD m_dataCapacity;
  BYTE m_direction;
  std::vector<BYTE> m_params;  // m_paramsSize bytes
  bool m_ownsData;
  bool m_noStatus = false;
  BYTE m_lun;
  DWORD m_paramsSize;
  bool m_singleReply = false;
  DWORD m_timeoutMs;
  std::vector<BYTE> m_ownedData;
};

// The platform family's commands: 9 parameter bytes.
class CQ5PrivateCommand : public CPrivateCommand {
 public:
  CQ5PrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs);
  CQ5PrivateCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs);

  // The range of the data that a secure session protects: the whole data
  // phase unless a command narrows it. The transports use
  // CPrivateCommand::getData and getDataSize, which always name the whole
  // phase.
  virtual BYTE* getData() const { return CPrivateCommand::getData(); }
  virtual DWORD getDataSize() const { return CPrivateCommand::getDataSize(); }
};

// The older family's commands: 7 parameter bytes, the default time-out.
class CKAVPrivateCommand : public CPrivateCommand {
 public:
  CKAVPrivateCommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun);
  CKAVPrivateCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun);
};

}  // namespace vorn
