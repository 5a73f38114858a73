// Recognises a Q5 drive by its identification texts.
#pragma once

#include <string>

namespace vorn {

// A USB identification string or a REPORT ID vendor text. Not copyable.
class CQ5StringIdParser {
 public:
  explicit CQ5StringIdParser(std::wstring text) : m_text(std::move(text)) {}
  CQ5StringIdParser(const CQ5StringIdParser&) = delete;
  CQ5StringIdParser& operator=(const CQ5StringIdParser&) = delete;

  // The text begins with "Q5", in that case.
  bool matches() const;
  // The character after "Q5" and one more, minus '0'; 0 for a text of
  // fewer than four characters.
  int versionDigit() const;

 private:
  std::wstring m_text;
};

// The INQUIRY vendor and product texts of a Q5 drive.
class CQ5SCSIInquiryStringIdParser {
 public:
  CQ5SCSIInquiryStringIdParser(std::wstring vendor, std::wstring product)
      : m_vendor(std::move(vendor)), m_product(std::move(product)) {}
  CQ5SCSIInquiryStringIdParser(const CQ5SCSIInquiryStringIdParser&) = delete;
  CQ5SCSIInquiryStringIdParser& operator=(const CQ5SCSIInquiryStringIdParser&) = delete;

  // The vendor begins with "Morvent" and the product with "Q5 Pellor", both
  // without regard to case.
  bool matches() const;

 private:
  std::wstring m_vendor;
  std::wstring m_product;
};

bool Q5StringIdMatches(const std::wstring& text);
int Q5StringIdVersionDigit(const std::wstring& text);

}  // namespace vorn
