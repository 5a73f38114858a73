#include <gtest/gtest.h>

#include <string>

#include "vorn/Status.h"

namespace {

using vorn::STATUS;

struct StatusText {
  int code;
  const wchar_t* text;
};

// Letter for letter, including the texts' own spelling.
constexpr StatusText kTexts[] = {
    {0, L"Ok"},
    {1, L"Ok, the device is already in the requested state"},
    {100, L"Wrong parameters"},
    {101, L"Device is not in the required state"},
    {102, L"Configuration Error"},
    {103, L"Path error"},
    {104, L"Error occured"},
    {105, L"SDK internal error"},
    {106, L"String conversion error"},
    {107, L"Domain Type not supported"},
    {108, L"Illegal domain address or address is not in range"},
    {109, L"Trying to configure more domains than possible"},
    {110, L"The sum of the domain capacities is larger than the toal device capacity"},
    {111, L"Operating System is not supported"},
    {200, L"Communication failure"},
    {201, L"Authentication failure"},
    {202, L"Device lock failure"},
    {203, L"Format failure"},
    {204, L"Hint failure"},
    {205, L"Failed to refresh the file system no the device"},
    {206, L"Secure session failed"},
    {208, L"Secure session CD owner type is needed"},
    {209, L"Secure session not initialized"},
    {211, L"Failed to login private area"},
    {300, L"Device is not connected"},
    {301, L"Device is not ready"},
    {302, L"Device is not writable (write protected)"},
    {303, L"Cannot configure device while a private area exists"},
    {304, L"Cannot configure device while a CD domain is locked"},
    {400, L"Hidden area is full"},
    {401, L"Data not found"},
    {402, L"Operation is not completed"},
    {403, L"Wrong hidden area version"},
    {500, L"Buffer too small"},
    {501, L"Command is not supported"},
    {502, L"The operation is not supported in non-admin mode"},
    {504, L"The requested domain cannot be found"},
    {505, L"Configuration is not allowed for the current device state"},
    {506, L"Updating a single domain size is not allowed"},
};

TEST(StatusToString, GivesEveryCodeItsText) {
  EXPECT_EQ(std::size(kTexts), 39u);
  for (const StatusText& entry : kTexts)
    EXPECT_EQ(std::wstring(vorn::StatusToString(static_cast<STATUS>(entry.code))), entry.text) << entry.code;
}

TEST(StatusToString, CodesWithoutTextAreUnknown) {
  for (int code : {2, 99, 112, 207, 210, 212, 305, 404, 503, 507, 600, -1, -104, 0x7FFFFFFF})
    EXPECT_EQ(std::wstring(vorn::StatusToString(static_cast<STATUS>(code))), L"Unknown status") << code;
}

}  // namespace
