// The seventeen registered messages that carry notices between SDK processes.
#pragma once

#include <map>
#include <windows.h>

namespace vorn {

// "SDK_SenderName_1" to "SDK_SenderName_17", registered once per process by a
// static initialiser before the program's entry; read-only afterwards, so
// thread-safe.
class SenderNameMessageMap {
 public:
  static const SenderNameMessageMap& instance();

  // The number 1 to 17 of the registered message `message`; 0 when it is not
  // one of them.
  int number(UINT message) const;
  // The registered message of `number`, the lowest id when several carry it;
  // 0 when none (out of range or its registration failed).
  UINT message(int number) const;

 private:
  // Registers 17 down to 1; a name whose registration fails is skipped.
  SenderNameMessageMap();

  std::map<UINT, int> m_numbers;  // by message id
};

}  // namespace vorn
