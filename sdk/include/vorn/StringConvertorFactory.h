// String convertors behind interfaces, for callers that pick one at run time.
#pragma once

#include <cstddef>
#include <memory>

#include <windows.h>

#include "vorn/Status.h"
#include "vorn/StringConvertor.h"

namespace vorn {

class ICharStringConvertor {
 public:
  virtual ~ICharStringConvertor() = default;
  virtual const CHAR* getData() const = 0;
  virtual STATUS getStatus() const = 0;
  virtual std::size_t getSize() const = 0;
};

class IWCharStringConvertor {
 public:
  virtual ~IWCharStringConvertor() = default;
  virtual const WCHAR* getData() const = 0;
  virtual STATUS getStatus() const = 0;
  virtual std::size_t getSize() const = 0;
};

// A convertor seen through one of the interfaces above.
template <class TConvertor, class TInterface>
class TConvertorDynamicBinding final : public TInterface {
 public:
  explicit TConvertorDynamicBinding(typename TConvertor::source_type source) : m_convertor(source) {}

  const typename TConvertor::char_type* getData() const override { return m_convertor.getData(); }
  STATUS getStatus() const override { return m_convertor.getStatus(); }
  std::size_t getSize() const override { return m_convertor.getSize(); }

 private:
  TConvertor m_convertor;
};

// Wide text in the system ANSI code page; size without the terminator.
std::unique_ptr<ICharStringConvertor> CreateCharStringConvertor(LPCWSTR text);
// ANSI text to wide; size without the terminator.
std::unique_ptr<IWCharStringConvertor> CreateWCharStringConvertor(LPCSTR text);
// The older family's 16-byte password form; size 16.
std::unique_ptr<ICharStringConvertor> CreatePasswordConvertor(LPCWSTR password);

}  // namespace vorn
