// The hidden-area entry service: named values kept on the drive.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <windows.h>

#include "core/ServiceImpl.h"

namespace vorn {

class CHAChunkMgr;
class CHAPageMgr;
class CNamedMutex;

// Ini-style values under a section and a key (UTF-8 names, byte for byte):
// integers, strings and byte strings, one chunk each. Every operation is one
// transaction (CCookieTransaction): it takes the drive's named mutex (the
// lock prefix + the serial number, shared by every process), opens the
// drive, checks the area's format (an old-format area is rebuilt), works on
// cached pages, writes the changed pages and drops everything again; calls
// block that long and are safe from any thread. Statuses: 100 for a null
// section, name or buffer; 200 for an unreadable area or a failed command;
// 400 when no free space fits; 401 for an entry that does not exist; 403 for
// an area of another format; 500 for a short buffer (the needed size is
// returned).
class CCookieImpl : public CServiceImpl {
 public:
  CCookieImpl(std::string name, WORD version, std::wstring lockPrefix);
  ~CCookieImpl() override;

  // A copy of the same class sharing the mutex and the managers.
  std::unique_ptr<CKAVAPI> clone() const override;
  // Makes the named mutex, a page manager and a chunk manager for `device`,
  // replacing earlier ones (other copies keep theirs).
  void setData(CUFDImpl* device) override;

  virtual STATUS writeHiddenString(const char* section, const char* key, const char* value);
  virtual STATUS writeHiddenInt(const char* section, const char* key, int value);
  virtual STATUS writeHiddenBinary(const char* section, const char* key, const BYTE* data, DWORD length);
  // `size`: the buffer's size in, the value's length + 1 out (also with 500).
  virtual STATUS readHiddenString(const char* section, const char* key, char* buffer, DWORD& size);
  virtual STATUS readHiddenInt(const char* section, const char* key, int& value);
  // `length`: the buffer's size in, the value's length out (also with 500).
  virtual STATUS readHiddenBinary(const char* section, const char* key, BYTE* buffer, DWORD& length);
  // Every value type under the section and key.
  virtual STATUS delHiddenEntry(const char* section, const char* key);
  virtual STATUS delHiddenSection(const char* section);
  // The free chunks' bytes, headers included: 0 bytes for a full area.
  virtual STATUS getHiddenFreeSpace(ULONGLONG& bytes);
  // A text file of every entry (byte strings raw with `dumpBinary`) and the
  // free space. 100 for a path shorter than 2 characters or one that cannot
  // be created.
  virtual STATUS dumpHiddenEntries(LPCWSTR path, bool dumpBinary);
  // Every readable page: its data area in hexadecimal lines, or as it is.
  virtual STATUS dumpHiddenPages(std::wostream& out, bool hex);
  virtual STATUS dumpHiddenPagesToFile(LPCWSTR path, bool hex);
  // Builds a blank area of the expected format (`rebuild`), or wipes every
  // page so that the next operation rebuilds it. The builder's status.
  virtual STATUS formatHiddenArea(bool rebuild);
  // Merges free chunks and writes the changed pages; runs inside the write
  // and delete operations.
  virtual STATUS flush();

 protected:
  using Work = std::function<STATUS(CHAPageMgr& pages, CHAChunkMgr& chunks)>;

  // Runs `work` inside a transaction: exceptions end as 403 (an area of
  // another format found) or 200; 200 also before setData.
  STATUS inTransaction(const Work& work);

 private:
  friend class CCookieTransaction;
  struct Shared;

  STATUS freeSpace(ULONGLONG& bytes);

  std::shared_ptr<Shared> m_pShared;
  std::wstring m_lockPrefix;
};

}  // namespace vorn
