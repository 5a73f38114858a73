// The names of the drive's private commands and of their error bits.
#include <algorithm>
#include <initializer_list>

#include "q5/UtilsImpl.h"

namespace vorn::q5 {

namespace {

// Commands numbered from `first`, named in code order.
struct CommandRun {
  // The code of the first name; the name at position i belongs to code first + i, so a name
  // inserted or dropped in the middle renames the commands after it.
  WORD first;
  std::initializer_list<const wchar_t*> names;
};

// The runs do not overlap, so the order of the rows does not matter. Codes in the gaps have no
// name: the run at 0x20 has seven names and ends at 0x26, so 0x27 comes out as "Unknown".
const CommandRun kCommands[] = {
    {0x00, {L"SD__Query_Service_CMD"}},
    {0x20,
     {L"CFG__Calculate_Closest_Valid_Domain_Size", L"CFG__Get_Device_Configuration", L"CFG__Set_Device_Configuration",
      L"CFG__Domain_Add", L"CFG__Domain_Remove", L"CFG__Domain_Change_Type", L"CFG__Domain_Set_Flags"}},
    {0x40, {L"CD__Lock", L"CD__Unlock", L"CD__WriteBuffer"}},
    {0x60,
     {L"HA__Write_Page", L"HA__Read_Page", L"HA__Write_Protected_Page", L"HA__Read_Protected_Page",
      L"HA__Set_Write_Password", L"HA__Set_Read_Password", L"HA__Remove_Read_Password", L"HA__Remove_Write_Password",
      L"HA__Get_Current_Number_of_Attempts", L"HA__Clear_Page_Passwords"}},
    {0x80,
     {L"SS__Set_Current_Cipher_Suite", L"SS__RSA_Get_Device_Public_Key", L"SS__RSA_Set_Host_Public_Key",
      L"SS__RSA_Set_Host_Random_Challenge", L"SS__RSA_Verify_Device_Public_Key", L"SS__RSA_Get_Device_Random_Challenge",
      L"SS__RSA_Verify_Host_Public_Key", L"SS__RSA_Set_Host_Secret_Number", L"SS__RSA_Get_Device_Secret_Number",
      L"SS__Terminate_Secure_Session", L"SS__Get_Secure_Session_Type", L"SS__Start_Secure_Access"}},
    {0xA0,
     {L"PRA__Get_Area_Parameters", L"PRA__Get_Configuration_Boundaries", L"PRA__Configure_Private_Area",
      L"PRA__Calculate_Closest_Valid_Size", L"PRA__Open", L"PRA__Close", L"PRA__Change_Password",
      L"PRA__Make_SecureDisk_Public"}},
    {0xC0, {L"TH__Create_Trusted_Host_ID", L"TH__Get_Trusted_Host_ID", L"TH__Open_Private_Area"}},
    {0xE0, {L"CE__3DES_Encrypt_Decrypt_Data", L"CE__3DES_Get_Encrypt_Decrypt_Data", L"CE__3DES_Generate_Random_Number"}},
    {0x100, {L"AUX__Ready_Not_Ready_Pulse", L"AUX__Detach_Attach", L"AUX__Get_Error_Code"}},
};

// The error bits of the commands in `codes`, named from bit 0 up.
struct ErrorNames {
  // Commands that share one list of names; bit numbers have a meaning only within an entry.
  std::initializer_list<WORD> codes;
  std::initializer_list<const wchar_t*> names;
};

// A command appears in one entry only, since the search stops at the first match. The position of
// a name is its bit number, so the same name can stand for different bits: INVALID_DOMAIN_INDEX is
// bit 5 for command 0x22 but bit 3 for 0x23.
const ErrorNames kErrors[] = {
    {{0x00}, {L"ILLEGAL_SERVICE_TYPE"}},
    {{0x22},
     {L"PRIVATE_AREA_CNFG_IN_AFFECT_DOMAIN", L"AREA_SIZE_NOT_LEGAL", L"CD_LOCKED_BY_VENDOR", L"NEW_CNFG_NOT_SET_HW",
      L"DOMAIN_TYPE_NOT_SUPPORTED", L"INVALID_DOMAIN_INDEX"}},
    {{0x23}, {L"AREA_SIZE_NOT_LEGAL", L"NEW_CNFG_NOT_SET", L"DOMAIN_TYPE_NOT_SUPPORTED", L"INVALID_DOMAIN_INDEX"}},
    {{0x24}, {L"NEW_CNFG_NOT_SET", L"INVALID_DOMAIN_INDEX", L"PRIVATE_AREA_CNFG_IN_AFFECT_DOMAIN"}},
    {{0x25},
     {L"SPECIFIED_INDEX_NOT_EXIST", L"NEW_CNFG_NOT_SET", L"CD_LOCKED_BY_VENDOR", L"PRIVATE_AREA_CNFG_IN_AFFECT_DOMAIN",
      L"DOMAIN_TYPE_NOT_SUPPORTED"}},
    {{0x26}, {L"SPECIFIED_INDEX_NOT_EXIST", L"NEW_CNFG_NOT_SET", L"DOMAIN_TYPE_NOT_SUPPORTED"}},
    {{0x40}, {L"LOGICAL_UNIT_NOT_EXIST", L"ALREADY_LOCKED", L"HW_PROBLEM_IN_OWNER_KEY_STORAGE_CD_UNLOCK"}},
    {{0x41}, {L"OWNER_SECURE_SESSION_NOT_OPEN"}},
    {{0x42}, {L"CD_IS_LOCKED", L"DOMAIN_IS_NOT_CD", L"OUT_OF_CD_AREA"}},
    {{0x60}, {L"ILLEGAL_PAGE_NUMBER", L"PAGE_WRITE_PSSWD_PROTECTED", L"WH_PROBLEM_PAGE_STAT_UNKNOWN"}},
    {{0x61},
     {L"ILLEGAL_PAGE_NUMBER", L"TAG_NOT_COMPATIBLE", L"PAGE_READ_PSSWD_PROTECTED", L"WH_PROBLEM_PAGE_STAT_UNKNOWN"}},
    {{0x62},
     {L"ILLEGAL_PAGE_NUMBER", L"INCORRECT_PSWD", L"PAGE_UNPROTECTED", L"WH_PROBLEM_PAGE_STAT_UNKNOWN",
      L"CURRENTNOA_EQ_TO_MAXNOA"}},
    {{0x63, 0x66, 0x67},
     {L"ILLEGAL_PAGE_NUMBER", L"INCORRECT_PSWD", L"WH_PROBLEM_PAGE_STAT_UNKNOWN", L"PAGE_UNPROTECTED",
      L"CURRENTNOA_EQ_TO_MAXNOA"}},
    {{0x64}, {L"ILLEGAL_PAGE_NUMBER", L"PAGE_WRITE_PSWD_PROTECT", L"WH_PROBLEM_PAGE_STAT_UNKNOWN"}},
    {{0x65}, {L"ILLEGAL_PAGE_NUMBER", L"PAGE_READ_PSWD_PROTECT", L"WH_PROBLEM_PAGE_STAT_UNKNOWN"}},
    {{0x68}, {L"ILLEGAL_PAGE_NUMBER"}},
    {{0x69}, {L"ILLEGAL_PAGE_NUMBER", L"PAGE_NOT_PSWD_PROTECTED", L"WH_PROBLEM_PAGE_STAT_UNKNOWN"}},
    {{0x80}, {L"REQUESTED_CIPHER_NOT_SUPPORTED"}},
    {{0x83, 0x84, 0x87, 0x88}, {L"NOT_IN_SEQUENCE"}},
    {{0x86}, {L"NOT_IN_SEQUENCE", L"VERIFICATION_FAILED"}},
    {{0x89}, {L"NO_ACTIVE_SS"}},
    {{0x8B}, {L"NO_SEQURE_CHANNEL", L"PRA_NOT_CONFIGURED", L"CD_ISNOT_CONFIGURED", L"THEKEY_DOESNOT_MATCH"}},
    {{0xA2}, {L"ILLEGAL_PRIVATE_AREA_SIZE"}},
    {{0xA4}, {L"PRIVATE_AREA_NOT_CNFG", L"WRONG_PSWD", L"CURRENTNOA_EQ_TO_MAXNOA"}},
    {{0xA5}, {L"PRIVATE_AREA_NOT_CNFG", L"WRONG_PSWD"}},
    {{0xA6}, {L"PRIVATE_AREA_NOT_CNFG", L"WRONG_PREVIOUS_PSWD", L"CURRENTNOA_EQ_TO_MAXNOA"}},
    {{0xA7},
     {L"PRIVATE_AREA_NOT_CNFG", L"WRONG_PREVIOUS_PSWD", L"CURRENTNOA_EQ_TO_MAXNOA", L"LESS_THEN_DOMAIN_SIZE"}},
    {{0xC0}, {L"PRIVATE_AREA_PSWD_INCORRECT", L"NOA_EQ_TO_MAXNOA"}},
    {{0xC1}, {L"TRUSTED_HOST_ID_NOT_CREATED"}},
    {{0xC2}, {L"INCORRECT_TH_ID_OR_PC_ID", L"NOA_EQ_TO_MAXNOA"}},
    {{0xE1}, {L"3DES_OUT_OF_SEQUENCE"}},
};

// Returns a string literal, so the pointer stays valid and is not to be freed.
const wchar_t* commandName(DWORD command) {
  for (const CommandRun& run : kCommands) {
    // For 0x65 the run at 0x60 matches with position 5, which gives HA__Set_Read_Password.
    if (command >= run.first && command - run.first < run.names.size()) return run.names.begin()[command - run.first];
  }
  return L"Unknown";
}

// The high word of `code` is the command and the low word its error bits. 0x00A40002 splits into
// command 0xA4 and bits 2, so bit 1 is looked up and the name is WRONG_PSWD.
const wchar_t* errorName(DWORD code) {
  // Tested on the whole code: a command with no error bits, such as 0x00A40000, is "UNKNOWN" and
  // not "NO_ERROR".
  if (code == 0) return L"NO_ERROR";
  const DWORD command = code >> 16;
  const DWORD bits = code & 0xFFFF;
  // Only a single set bit can be named; 6 has two, as 6 & 5 is 4, and is rejected. Zero must be
  // rejected too, or the loop below would never reach 1.
  if (bits == 0 || (bits & (bits - 1)) != 0) return L"UNKNOWN";
  // Counts the shifts that bring the one set bit down to 1: for 0x10 that is 4.
  DWORD bit = 0;
  while ((bits >> bit) != 1) ++bit;
  for (const ErrorNames& entry : kErrors) {
    if (std::find(entry.codes.begin(), entry.codes.end(), command) == entry.codes.end()) continue;
    // The entry found is final: a bit beyond its names is unknown, and no later entry is tried.
    return bit < entry.names.size() ? entry.names.begin()[bit] : L"UNKNOWN";
  }
  return L"UNKNOWN";
}

}  // namespace

// Appends to `text` without clearing it and returns the same string, so that the call can be
// nested in getErrorName.
std::wstring& CUtilsImpl::getCommandName(DWORD code, std::wstring& text) const {
  return text.append(L"Command: ").append(commandName(code >> 16));
}

// The leading space separates this part from the command's: together they read "Command: PRA__Open
// Error code: WRONG_PSWD".
std::wstring& CUtilsImpl::getErrorName(DWORD code, std::wstring& text) const {
  return text.append(L" Error code: ").append(errorName(code));
}

}  // namespace vorn::q5
