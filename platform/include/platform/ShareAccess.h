// Share-mode bookkeeping for the open handles of one volume or one device:
// which opens of each file are live, with what access and what sharing, and
// whether a new open (or a delete or rename) conflicts with them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "win/Types.h"

namespace platform {

// Thread-safe. Keys name files on the volume (FileSystem::keyOf); "" is the
// whole volume or device.
class ShareAccess {
 public:
  // The standard DELETE right (the share check treats it as Windows does).
  static constexpr DWORD kDelete = 0x00010000;

  // Specific file rights of an access mask: generic rights mapped, and
  // MAXIMUM_ALLOWED taken as read, write and delete.
  static DWORD rights(DWORD access);
  static bool readsData(DWORD access);
  static bool writesData(DWORD access);

  // One live open; releases it when destroyed. Move-only.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

   private:
    friend class ShareAccess;
    struct State;
    Reservation(std::shared_ptr<State> state, std::uint64_t id);
    void release();
    std::shared_ptr<State> m_state;
    std::uint64_t m_id = 0;
  };

  ShareAccess();

  // Held by the caller across a check, the change it guards and the
  // reservation, so that no other open slips in between. Recursive.
  std::unique_lock<std::recursive_mutex> lock();

  // ERROR_SHARING_VIOLATION when an open of `key` with `access` and `share`
  // conflicts with a live open of it, else ERROR_SUCCESS. Opens that ask for
  // no data or delete access never conflict.
  DWORD check(const std::wstring& key, DWORD access, DWORD share) const;
  // Whether any live open that reads, writes or deletes lies below folder `key`.
  bool anyOpenBelow(const std::wstring& key) const;
  Reservation reserve(std::wstring key, DWORD access, DWORD share);
  // The entry was renamed: its opens, and those below it, follow the name.
  void rename(const std::wstring& from, const std::wstring& to);
  // The entry was deleted: its live opens no longer name anything.
  void forget(const std::wstring& key);

 private:
  std::shared_ptr<Reservation::State> m_state;
};

}  // namespace platform
