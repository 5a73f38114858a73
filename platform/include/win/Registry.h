// The registry: predefined root keys, key handles, values.
//
// Every function returns a Win32 error code (ERROR_SUCCESS on success) and
// leaves the thread's last error alone. Functions are thread-safe and do not
// block beyond the registry's own lock (and, with a machine folder, the file
// that holds the registry).
//
// Paths are backslash-separated, names compared without case and kept in the
// case they were created with; empty path parts (doubled or trailing
// backslashes) are skipped. Values hold exactly the bytes that were set:
// a string stored without a terminator is read back without one.
#pragma once

#include "win/Types.h"

using REGSAM = DWORD;
using LSTATUS = LONG;

// Predefined keys, always open; closing one succeeds and changes nothing.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000000u)));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000001u)));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000002u)));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000003u)));
inline const HKEY HKEY_DYN_DATA = reinterpret_cast<HKEY>(static_cast<LONG_PTR>(static_cast<LONG>(0x80000006u)));

// Access rights of a key handle.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
// Read control (0x20000) with query, enumerate and notify.
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
// Read control with set value and create subkey.
inline constexpr REGSAM KEY_WRITE = 0x00020006;
// All standard rights (0xF0000) with every key right.
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
// The most the caller may have: read-only for a user who is not an
// administrator under HKEY_LOCAL_MACHINE, full otherwise.
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// RegCreateKeyExW options and dispositions.
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key below hKey. An empty or null subkey gives a new
// handle to hKey's own key (hKey itself for a predefined key).
// ERROR_FILE_NOT_FOUND when it does not exist; ERROR_ACCESS_DENIED when
// samDesired asks to write under HKEY_LOCAL_MACHINE without administrator
// rights; ERROR_INVALID_HANDLE for a bad hKey; ERROR_KEY_DELETED when hKey's
// key was deleted.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// Opens the key, creating it and any missing parent. lpdwDisposition (may be
// null) receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Creating a
// key needs KEY_CREATE_SUB_KEY on hKey and, under HKEY_LOCAL_MACHINE,
// administrator rights. lpClass and lpSecurityAttributes are ignored.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
// ERROR_INVALID_HANDLE when hKey is not an open key.
LSTATUS RegCloseKey(HKEY hKey);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some,
// for a predefined key, and under HKEY_LOCAL_MACHINE without administrator
// rights). An empty subkey deletes hKey's own key.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Needs KEY_SET_VALUE. A null or empty name is the key's default value.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Needs KEY_QUERY_VALUE. lpType and lpData may be null; with lpData null
// *lpcbData receives the size. A buffer smaller than the data gives
// ERROR_MORE_DATA with the needed size in *lpcbData and the buffer untouched.
// No terminator is added to strings.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
// Needs KEY_SET_VALUE. Stores cbData bytes as they are (at most 1 MiB).
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
// Needs KEY_ENUMERATE_SUB_KEYS. Subkeys come in order of their names without
// case. *lpcchName is the buffer's size in characters with the terminator and
// receives the name's length without it; a name that does not fit gives
// ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the last subkey.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, LPFILETIME lpftLastWriteTime);
// Needs KEY_QUERY_VALUE. Values come in the order they were created. The
// name follows RegEnumKeyExW's rules, the data RegQueryValueExW's.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// Needs KEY_QUERY_VALUE. Every out-parameter may be null. Name lengths are in
// characters without the terminator, the value length in bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         LPFILETIME lpftLastWriteTime);
