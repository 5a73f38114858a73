// The resources of one module: string tables, dialog templates, bitmaps,
// icons and the version information, each by id and LANGID.
//
// A table is filled once (by compileResourceScript, or by a test) and only
// read afterwards; reading is thread-safe, filling is not. The program's
// table is linked in: the build compiles the program's resource scripts
// (qb_add_resources in cmake/QbResources.cmake) into a source that fills
// ResourceTable::program() before main.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/VersionResources.h"
#include "win/Types.h"

namespace platform {

// One control of a dialog template, its rectangle in dialog units.
struct DialogItem {
  std::wstring className;  // "Button", "Static", "Edit", "ListBox", "msctls_progress32", ...
  std::wstring text;
  WORD imageId = 0;  // an ICON control's icon, by id
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  std::wstring caption;
  std::wstring fontFace;  // empty: the system font
  WORD fontPoints = 0;
  WORD fontWeight = 0;
  bool fontItalic = false;
  std::vector<DialogItem> items;
};

// The bytes of a BITMAP or ICON resource's file.
struct ImageResource {
  std::wstring file;
  std::vector<BYTE> bytes;
};

class ResourceTable {
 public:
  static ResourceTable& program();

  // Set-up; a resource of the same id and language is replaced.
  void addString(WORD language, UINT id, std::wstring text);
  void addDialog(WORD language, UINT id, DialogTemplate dialog);
  void addBitmap(WORD language, UINT id, ImageResource bitmap);
  void addIcon(WORD language, UINT id, ImageResource icon);
  void setVersion(FileVersionResource version);
  void clear();

  // In `language` or its fallback (win/Resources.h); null when the id is in
  // no language.
  const std::wstring* string(UINT id, WORD language) const;
  const DialogTemplate* dialog(UINT id, WORD language) const;
  const ImageResource* bitmap(UINT id, WORD language) const;
  const ImageResource* icon(UINT id, WORD language) const;
  const std::optional<FileVersionResource>& version() const { return m_version; }

  // The ids of the strings and of the dialogs in any language, ascending.
  std::vector<UINT> stringIds() const;
  std::vector<UINT> dialogIds() const;

  // The language the fallback chooses among `present` (not empty).
  static WORD chooseLanguage(const std::vector<WORD>& present, WORD wanted);

 private:
  template <class T>
  using ByLanguage = std::map<UINT, std::map<WORD, T>>;
  template <class T>
  static const T* find(const ByLanguage<T>& resources, UINT id, WORD language);
  template <class T>
  static std::vector<UINT> ids(const ByLanguage<T>& resources);

  ByLanguage<std::wstring> m_strings;
  ByLanguage<DialogTemplate> m_dialogs;
  ByLanguage<ImageResource> m_bitmaps;
  ByLanguage<ImageResource> m_icons;
  std::optional<FileVersionResource> m_version;
};

// A resource script: a UTF-8 subset of the resource-compiler language.
//   #include "ids.h" (its #define lines), #define NAME value, #pragma (ignored)
//   LANGUAGE primary, sub
//   STRINGTABLE BEGIN id, "text" ... END
//   id DIALOGEX x, y, cx, cy  STYLE s  EXSTYLE s  CAPTION "t"  FONT pt, "face"[, weight, italic[, charset]]
//     BEGIN CONTROL "t", id, class, style, x, y, cx, cy[, exstyle]
//           LTEXT | CTEXT | PUSHBUTTON | DEFPUSHBUTTON | AUTORADIOBUTTON | AUTOCHECKBOX | GROUPBOX
//             "t", id, x, y, cx, cy[, style[, exstyle]]
//           EDITTEXT | LISTBOX id, x, y, cx, cy[, style[, exstyle]]
//           ICON icon-id, id, x, y[, cx, cy[, style[, exstyle]]]   END
//   id BITMAP "file"   id ICON "file"   (relative to the script's folder)
//   1 VERSIONINFO FILEVERSION a,b,c,d PRODUCTVERSION a,b,c,d FILETYPE t ...
//     BEGIN BLOCK "StringFileInfo" BEGIN BLOCK "040904b0" BEGIN VALUE "k", "v" ... END END
//           BLOCK "VarFileInfo" BEGIN VALUE "Translation", ... END END
// Numbers are decimal or 0x hexadecimal (a trailing L ignored); values are
// expressions of numbers, #defined names and the style names of win/ with
// |, +, -, NOT and parentheses. BEGIN and END may be { and }. Strings take
// "" for a quote and the escapes \n \r \t \\ \" \0 \xHHHH; a control's text
// at most 4096 characters, a string 4095.
struct ResourceScriptError {
  std::filesystem::path file;
  int line = 0;
  std::string message;

  // "file:line: message".
  std::string describe() const;
};

// Reads a file that the script names (an include, a bitmap, an icon); false
// when it cannot.
using ResourceFileReader = bool (*)(const std::filesystem::path& file, std::string& bytes, void* context);

// Compiles the script into `table`. False with the first error; the table
// may then hold part of the script. The reader defaults to the host's files.
bool compileResourceScript(const std::filesystem::path& script, ResourceTable& table, ResourceScriptError& error,
                           ResourceFileReader reader = nullptr, void* context = nullptr);

// A compiled script linked into a program: the script and the files it
// reads, embedded by the build's resource compiler (platform/tools), which
// has checked that it compiles. A static LinkedResources compiles the first
// file into ResourceTable::program() before main.
struct EmbeddedFile {
  const char* path;  // the script's name, or a file's path from the script's folder
  const unsigned char* bytes;
  std::size_t size;
};

class LinkedResources {
 public:
  LinkedResources(const EmbeddedFile* files, std::size_t count);
};

}  // namespace platform
