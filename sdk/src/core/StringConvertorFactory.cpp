/*
 * Puts the compile-time convertors behind interfaces by way of TConvertorDynamicBinding, for
 * callers that choose one at run time. The caller owns the result, which is never null: a failed
 * allocation throws.
 */
#include "vorn/StringConvertorFactory.h"

namespace vorn {

std::unique_ptr<ICharStringConvertor> CreateCharStringConvertor(LPCWSTR text) {
  return std::make_unique<TConvertorDynamicBinding<CMultiByteConvertor, ICharStringConvertor>>(text);
}

std::unique_ptr<IWCharStringConvertor> CreateWCharStringConvertor(LPCSTR text) {
  return std::make_unique<TConvertorDynamicBinding<CWideCharConvertor, IWCharStringConvertor>>(text);
}

std::unique_ptr<ICharStringConvertor> CreatePasswordConvertor(LPCWSTR password) {
  return std::make_unique<TConvertorDynamicBinding<CKAVPasswordConvertor, ICharStringConvertor>>(password);
}

}  // namespace vorn
