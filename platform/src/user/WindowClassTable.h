// Registered window classes, per process.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "win/User.h"

namespace platform {

struct WindowClass {
  std::wstring name;
  ATOM atom = 0;
  DWORD processId = 0;
  UINT style = 0;
  WNDPROC procedure = nullptr;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HBRUSH background = nullptr;
  int windows = 0;  // windows of the class that exist
};

// Not thread-safe: used under the dispatcher's lock (WindowStation).
class WindowClassTable {
 public:
  // Null with the last error set when the process has a class of that name
  // already (ERROR_CLASS_ALREADY_EXISTS) or the atoms ran out.
  std::shared_ptr<WindowClass> add(WindowClass windowClass);
  // By name (without case) or by MAKEINTATOM.
  std::shared_ptr<WindowClass> find(DWORD processId, LPCWSTR nameOrAtom) const;
  void remove(const WindowClass& windowClass);
  // Forgets the processes' classes; the system's stay.
  void clear();

  // The system's classes ("Button", "#32770", ...): found in every process
  // after its own, never removed.
  void addSystem(WindowClass windowClass);

 private:
  std::shared_ptr<WindowClass> findSystem(LPCWSTR nameOrAtom) const;

  // (process, folded name)
  std::map<std::pair<DWORD, std::wstring>, std::shared_ptr<WindowClass>> m_classes;
  std::map<std::wstring, std::shared_ptr<WindowClass>> m_system;  // by folded name
  ATOM m_nextAtom = 0xC000;
};

// True for a MAKEINTATOM value in place of a name.
// Registers the system's classes (the dialog class and the controls).
void registerSystemClasses(WindowClassTable& classes);

inline bool isAtomName(LPCWSTR name) { return reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF; }

}  // namespace platform
