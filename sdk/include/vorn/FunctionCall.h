// Bound member calls and the threads that run them once.
#pragma once

#include <functional>
#include <tuple>
#include <utility>

#include <windows.h>

#include "vorn/StatusCallback.h"

namespace vorn {

// A call bound to its arguments, run once.
class CFunctionCallWrapper {
 public:
  virtual ~CFunctionCallWrapper() = default;
  virtual void call() = 0;
};

// A member function bound to its object and to copies of its arguments.
// TObject is a pointer type; nothing is called when the object or the
// member is null. The arguments are passed as lvalues of the stored copies.
template <class TObject, class TMethod, class... TArgs>
class TMethodFunctor : public CFunctionCallWrapper {
 public:
  TMethodFunctor(TObject object, TMethod method, TArgs... args)
      : m_pObject(object), m_pMethod(method), m_args(std::move(args)...) {}

  void call() override {
    if (!m_pObject || !m_pMethod) return;
    std::apply([this](TArgs&... args) { std::invoke(m_pMethod, m_pObject, args...); }, m_args);
  }

 private:
  TObject m_pObject;
  TMethod m_pMethod;
  std::tuple<TArgs...> m_args;
};

template <class TObject, class TMethod, class A1>
using MethodFunctor1 = TMethodFunctor<TObject, TMethod, A1>;
template <class TObject, class TMethod, class A1, class A2>
using MethodFunctor2 = TMethodFunctor<TObject, TMethod, A1, A2>;
template <class TObject, class TMethod, class A1, class A2, class A3>
using MethodFunctor3 = TMethodFunctor<TObject, TMethod, A1, A2, A3>;
template <class TObject, class TMethod, class A1, class A2, class A3, class A4>
using MethodFunctor4 = TMethodFunctor<TObject, TMethod, A1, A2, A3, A4>;
template <class TObject, class TMethod, class A1, class A2, class A3, class A4, class A5>
using MethodFunctor5 = TMethodFunctor<TObject, TMethod, A1, A2, A3, A4, A5>;
template <class TObject, class TMethod, class A1, class A2, class A3, class A4, class A5, class A6>
using MethodFunctor6 = TMethodFunctor<TObject, TMethod, A1, A2, A3, A4, A5, A6>;

// Runs `call` once on a new thread and deletes it there, also when it throws
// (the exception ends there, logged). Returns the thread's handle, which the
// caller closes; null (and `call` deleted) when no thread could be started
// or `call` is null.
HANDLE StartFunctionCallThread(CFunctionCallWrapper* call);

// Calls `(callback->*method)(status)` on a new thread; see
// StartFunctionCallThread. The callback must outlive that thread.
HANDLE StartStatusCallbackThread(CStatusCallback* callback, void (CStatusCallback::*method)(STATUS), STATUS status);

}  // namespace vorn
