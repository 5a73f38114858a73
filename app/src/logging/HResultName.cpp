/*
 * Maps five common codes to their names; other values, success codes such as S_FALSE included,
 * come back as hexadecimal, here "0x00000001".
 */
#include "logging/HResultName.h"

std::wstring HResultName(HRESULT result) {
  switch (result) {
    case S_OK:
      return L"S_OK";
    case E_FAIL:
      return L"E_FAIL";
    case E_UNEXPECTED:
      return L"E_UNEXPECTED";
    case E_OUTOFMEMORY:
      return L"E_OUTOFMEMORY";
    case E_INVALIDARG:
      return L"E_INVALIDARG";
    default: {
      WCHAR text[16];
      StringCchPrintfW(text, 16, L"0x%08X", static_cast<unsigned>(result));
      return text;
    }
  }
}
