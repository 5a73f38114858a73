// The path parses of the USB identity providers and the Q5 identification
// string: the fields of well-formed paths, no answer from broken ones
// instead of reads outside the text, and a fixed-seed corpus of mutated
// paths (meant for the sanitizer builds).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "usbinfo/RegistryAnalizerImplVista.h"
#include "usbinfo/USBInfoText.h"
#include "validators/Q5StringIdParser.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

// The tags are lower case and the serial is mixed: the parse must find the tags in either case and
// keep the serial's spelling, while the vendor is expected as MORVENT.
const std::wstring kCdPath =
    L"\\\\?\\usbstor#cdrom&ven_morvent&prod_q5_pellor&rev_2.30#Q5p0000AbC&1#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kVistaText =
    L"_??_USBSTOR#Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#Q5p0000AbC&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

TEST(UsbInfoText, TheCdRomParseReadsTheFieldsOfWellFormedPathsOnly) {
  // Broken rows show which fields survive: without a revision the vendor A is still filled in, but
  // serial and LUN are not; a LUN of 300 does not fit the BYTE, so lun is 255 while the serial S1
  // stays.
  const struct {
    const char* name;
    std::wstring path;
    std::wstring serial;
    BYTE lun;
    std::wstring vendor;
    std::wstring revision;
  } cases[] = {
      {"well formed, serial in its case", kCdPath, L"Q5p0000AbC", 1, L"MORVENT", L"2.30"},
      {"no #CDROM", L"\\\\?\\usbstor#disk&ven_a&prod_b&rev_c#S1&1#{x}", L"", 255, L"", L""},
      {"no brace", L"\\\\?\\usbstor#cdrom&ven_a&prod_b&rev_c#S1&1#", L"", 255, L"", L""},
      {"no revision", L"\\\\?\\usbstor#cdrom&ven_a&prod_b#S1&1#{x}", L"", 255, L"A", L""},
      {"LUN above 254", L"\\\\?\\usbstor#cdrom&ven_a&prod_b&rev_c#S1&300#{x}", L"S1", 255, L"A", L"C"},
      {"& at the start", L"&#CDROM{", L"", 255, L"", L""},
      {"# and { only", L"#CDROM#{", L"", 255, L"", L""},
  };
  CRegistryAnalizerImpl analyzer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each row, so a field the parse leaves alone shows its initial value and
    // not the previous row's.
    CUSBInfo info;
    analyzer.parseDevicePath(c.path, info);
    EXPECT_EQ(info.serialNumber, c.serial);
    EXPECT_EQ(info.lun, c.lun);
    EXPECT_EQ(info.vendor, c.vendor);
    EXPECT_EQ(info.revision, c.revision);
  }
}

// The consistency checks reach the log once the SDK runs.
class UsbInfoVistaText : public testing::Test {
 protected:
  // A fatal failure here skips the test body but not TearDown, so fini also runs after a failed
  // init.
  void SetUp() override { ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK); }
  void TearDown() override { SDK::fini(); }
};

TEST_F(UsbInfoVistaText, TheVistaAnalyzerSplitsTheTextAtItsSeparators) {
  CRegistryAnalizerImplVista analyzer;
  CUSBInfo info;
  analyzer.extractRemovableInfo(kVistaText, info);
  EXPECT_EQ(info.serialNumber, L"Q5p0000AbC");
  EXPECT_EQ(info.lun, 0);
  EXPECT_EQ(info.vendor, L"Morvent");
  EXPECT_EQ(info.product, L"Q5_Pellor");
  EXPECT_EQ(info.revision, L"2.30");
  EXPECT_EQ(info.interfaceData, L"0");

  const struct {
    const char* name;
    std::wstring text;
    const wchar_t* assertion;
  } broken[] = {
      {"two pieces", L"_??_USBSTOR#Disk&Ven_A{x}", L"List.size() > 2"},
      {"no & in the instance", L"_??_USBSTOR#Disk&Ven_A#S1#{x}", L"List.size() > 1"},
      {"brace at the start", L"{x", nullptr},
      {"brace at the end", L"a#b#c&0#{", nullptr},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    sdktest::DebugCapture capture;
    // On the first row info still holds the well-formed serial and LUN 0, so the checks below also
    // prove that a text without an answer resets both.
    analyzer.extractRemovableInfo(c.text, info);
    EXPECT_TRUE(info.serialNumber.empty());
    EXPECT_EQ(info.lun, CUSBInfo::LUN_UNKNOWN);
    if (c.assertion) {
      EXPECT_EQ(capture.linesWith(c.assertion).size(), 1u);
    }
  }
}

TEST(UsbInfoText, TheSerialNumberTakesTheCaseOfTheInstanceId) {
  EXPECT_EQ(SerialInCaseOf(L"USBSTOR\\CdRom&Ven_A\\Q5p0000AbC&1", L"q5p0000abc"), L"Q5p0000AbC");
  EXPECT_EQ(SerialInCaseOf(L"STORAGE\\Volume\\_??_USBSTOR#Disk&Ven_A#Q5p0000AbC&0#{x}", L"Q5P0000ABC"), L"Q5p0000AbC");
  // With the X in front, the serial is not a whole piece of the instance id, so it comes back in
  // the case it was given.
  EXPECT_EQ(SerialInCaseOf(L"USBSTOR\\CdRom&Ven_A\\XQ5p0000AbC&1", L"q5p0000abc"), L"q5p0000abc");
  EXPECT_EQ(SerialInCaseOf(L"", L"abc"), L"abc");
}

TEST(UsbInfoText, TheIdentificationStringBeginsWithQ5InThatCase) {
  // The digit is the fourth character, read independently of the match: q5P6 fails to match but
  // still yields 6, and shorter texts yield 0.
  const struct {
    const wchar_t* text;
    bool matches;
    int digit;
  } cases[] = {{L"Q5P6", true, 6}, {L"Q5P1", true, 1}, {L"q5P6", false, 6}, {L"Q5", true, 0}, {L"Q5P", true, 0},
               {L"", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    EXPECT_EQ(Q5StringIdMatches(c.text), c.matches);
    EXPECT_EQ(Q5StringIdVersionDigit(c.text), c.digit);
  }
}

TEST(UsbInfoText, MutatedPathsNeverReadOutsideTheText) {
  // The standard fixes the sequence of mt19937 but not the results of the distributions, hence the
  // plain % below: a failing round can be repeated with any library.
  std::mt19937 random(20260611);
  const std::wstring alphabet = L"#&{}_\\?0123456789RMCDROMVEN_PROD_REV_Disk";
  CRegistryAnalizerImpl analyzer;
  CRegistryAnalizerImplVista vista;
  for (int round = 0; round < 4000; ++round) {
    std::wstring text = round % 2 ? kCdPath : kVistaText;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      // The loop condition keeps this modulo from dividing by zero, since an earlier edit may have
      // emptied the text.
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text.erase(at, 1 + random() % 12); break;
        case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
        default: text.resize(at); break;
      }
    }
    CUSBInfo info;
    analyzer.parseDevicePath(text, info);
    EXPECT_LE(info.serialNumber.size(), text.size());
    vista.extractRemovableInfo(text, info);
    EXPECT_LE(info.serialNumber.size(), text.size());
    // Both results are dropped; the calls matter for the reads they make on the mutated text.
    SplitText(text, L"#&");
    SerialInCaseOf(text, info.serialNumber);
  }
}

}  // namespace
