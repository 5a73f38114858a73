/*
 * Runs a call object on a new thread. Ownership passes with the pointer: the thread deletes the
 * object when the call ends, and the starter deletes it if no thread could be created. The caller
 * owns the returned handle and must close it.
 */
#include "vorn/FunctionCall.h"

#include <exception>
#include <memory>

#include "logger/Log.h"

namespace vorn {

namespace {

DWORD WINAPI functionCallThread(LPVOID parameter) {
  std::unique_ptr<CFunctionCallWrapper> call(static_cast<CFunctionCallWrapper*>(parameter));
  if (!call) return 0;
  // An exception that left the thread function would end the whole process, so it is logged and
  // dropped.
  try {
    call->call();
  } catch (const std::exception& e) {
    VORN_LOG(LOG_ERROR, "functionCallThread --- the call ended by an exception: %hs", e.what());
  } catch (...) {
    VORN_LOG(LOG_ERROR, "functionCallThread --- the call ended by an exception");
  }
  return 0;
}

}  // namespace

HANDLE StartFunctionCallThread(CFunctionCallWrapper* call) {
  if (!call) return nullptr;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, functionCallThread, call, 0, &threadId);
  if (!thread) delete call;
  return thread;
}

HANDLE StartStatusCallbackThread(CStatusCallback* callback, void (CStatusCallback::*method)(STATUS), STATUS status) {
  using CCall = MethodFunctor1<CStatusCallback*, void (CStatusCallback::*)(STATUS), STATUS>;
  return StartFunctionCallThread(new CCall(callback, method, status));
}

}  // namespace vorn
