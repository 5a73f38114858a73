// The installer's languages: every language's script against the English one
// (ids, inserts, texts, dialogs), the licence file each names, and the
// linked tables read through LoadStringW with the language fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ResourceTable.h"
#include "platform/Utf.h"
#include "wizard/resource.h"
#include "windows.h"

namespace {

using platform::DialogTemplate;
using platform::ResourceTable;

// Compiles each translated resource script and holds it against the English one, then reads the
// tables linked into the test program as the installer would. translationProblems walks the ids of
// both tables and hands matching pairs to compareText and compareDialog, which append messages to
// one shared list; an empty list means the translation passes. One test feeds that checker
// hand-made tables to show that it refuses bad ones. The last test switches the thread's locale,
// which LoadStringW follows, and puts it back before it ends.
constexpr WORD kEnglish = 0x0409;

const std::filesystem::path kResources = std::filesystem::path(QB_SOURCE_DIR) / "app" / "res";

struct Language {
  const char* script;  // under app/res/lang
  WORD id;
};

// The ids are decimal LANGIDs, with the primary language in the low ten bits: 1031 is 0x0407,
// primary language 7 with sublanguage 1. Each id must be the one its script files texts under,
// because lookups in the compiled table use it.
const Language kLanguages[] = {{"de.rc", 1031}, {"fr.rc", 1036}, {"it.rc", 1040}, {"ja.rc", 1041},
                               {"zh.rc", 2052}, {"es.rc", 1034}};

// The inserts a text takes: FormatMessage's numbered ones (%1, %2!d!) as a
// sorted set, then printf's (%s, %d, %lu) in their order. A lone % counts.
std::vector<std::wstring> insertsOf(std::wstring_view text) {
  // Two lists, because the two kinds compare differently: FormatMessage picks an argument by its
  // number, so a translation may move %1 and %2 about, while printf takes arguments in turn, so
  // their order has to stay.
  std::vector<std::wstring> numbered, printf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') continue;
    const std::size_t start = i++;
    // For %% the index already stands on the second sign, so the loop's own step moves past the
    // pair and no insert is recorded.
    if (i < text.size() && text[i] == L'%') continue;
    if (i < text.size() && std::iswdigit(text[i])) {
      while (i < text.size() && std::iswdigit(text[i])) ++i;
      // In "%2!d!" the index stops at the first ! and jumps to the closing one, so the whole of
      // "%2!d!" is kept. An unclosed ! gives npos, which min turns into the last character.
      // Without a ! the index steps back onto the last digit, since the loop adds one again.
      if (i < text.size() && text[i] == L'!') i = std::min(text.find(L'!', i + 1), text.size() - 1);
      else --i;
      numbered.emplace_back(text.substr(start, i - start + 1));
      continue;
    }
    while (i < text.size() && std::wstring_view(L"-+ #0123456789.lhI").find(text[i]) != std::wstring_view::npos) ++i;
    // The character that stopped the scan is taken as the conversion letter, whatever it is: "100%
    // kopiert" gives "% k", because the space counts as a flag. For a % at the very end, min keeps
    // the index inside the text and the insert is "%" alone.
    printf.emplace_back(text.substr(start, std::min(i, text.size() - 1) - start + 1));
  }
  // Sorting does not drop repeats, so a text that uses %1 twice differs from one that uses it
  // once.
  std::sort(numbered.begin(), numbered.end());
  numbered.insert(numbered.end(), printf.begin(), printf.end());
  return numbered;
}

// A mnemonic is an & followed by some character other than &. "&&" shows a plain ampersand, so
// both are skipped, and an & at the end marks nothing.
bool hasMnemonic(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (i + 1 < text.size() && text[i + 1] != L'&') return true;
    ++i;
  }
  return false;
}

// Turns the outer spaces into a comparable form: "Backup Size:  " gives "|  " and "< &Back" gives
// "|". A tab or a non-breaking space is not counted.
std::wstring edgeSpaces(std::wstring_view text) {
  const auto first = text.find_first_not_of(L' ');
  const auto last = text.find_last_not_of(L' ');
  // A text of spaces alone, or an empty one, comes back without the bar, so it cannot equal the
  // form of a text that has other characters.
  if (first == std::wstring_view::npos) return std::wstring(text);
  return std::wstring(first, L' ') + L"|" + std::wstring(text.size() - last - 1, L' ');
}

// What differs between a translated text and its English one.
void compareText(const std::string& where, std::wstring_view english, std::wstring_view translated,
                 std::vector<std::string>& problems) {
  if (!english.empty() && translated.empty()) {
    problems.push_back(where + ": empty");
    // Stops here so that an empty translation is reported once, not again for its lost inserts,
    // spaces or mnemonic.
    return;
  }
  if (insertsOf(english) != insertsOf(translated)) problems.push_back(where + ": inserts differ");
  if (edgeSpaces(english) != edgeSpaces(translated)) problems.push_back(where + ": leading or trailing spaces differ");
  if (hasMnemonic(english) != hasMnemonic(translated)) problems.push_back(where + ": mnemonic differs");
}

void compareDialog(UINT id, WORD language, const DialogTemplate& english, const DialogTemplate& translated,
                   const ResourceTable& table, std::vector<std::string>& problems) {
  const std::string where = "dialog " + std::to_string(id);
  const std::wstring* title = table.string(IDS_TITLE, language);
  // The caption is held against the title in the same translated table, not the English one. A
  // missing title string counts as a problem too.
  if (!title || translated.caption != *title) problems.push_back(where + ": caption is not string 113");
  if (translated.style != english.style || translated.cx != english.cx || translated.cy != english.cy)
    problems.push_back(where + ": style or size differs");
  if (translated.items.size() != english.items.size()) {
    problems.push_back(where + ": controls differ");
    // The loop below pairs controls by position, so with unequal counts it could index past the
    // shorter list.
    return;
  }
  for (std::size_t i = 0; i < english.items.size(); ++i) {
    const auto& a = english.items[i];
    const auto& b = translated.items[i];
    const std::string control = where + " control " + std::to_string(a.id);
    if (a.id != b.id || a.className != b.className || a.style != b.style) {
      problems.push_back(control + ": id, class or style differs");
      // Texts are not compared here, since the two entries may be different controls and a text
      // message would only mislead. The message carries the English control's id.
      continue;
    }
    compareText(control, a.text, b.text, problems);
  }
}

// Everything in which `translated` (one language) falls short of `english`.
std::vector<std::string> translationProblems(const ResourceTable& english, const ResourceTable& translated,
                                             WORD language) {
  std::vector<std::string> problems;
  for (UINT id : english.stringIds()) {
    const std::wstring* text = translated.string(id, language);
    if (!text) {
      problems.push_back("string " + std::to_string(id) + ": missing");
      continue;
    }
    // The English text is dereferenced without a check, which relies on each id from stringIds()
    // having a text under kEnglish.
    compareText("string " + std::to_string(id), *english.string(id, kEnglish), *text, problems);
  }
  // The reverse pass finds ids that exist only in the translation; the loop above cannot see them.
  for (UINT id : translated.stringIds())
    if (!english.string(id, kEnglish)) problems.push_back("string " + std::to_string(id) + ": not in English");
  if (english.dialogIds() != translated.dialogIds()) problems.push_back("dialog ids differ");
  // A dialog missing from the translation is skipped, because the comparison of the id lists has
  // already reported it.
  for (UINT id : english.dialogIds())
    if (const DialogTemplate* dialog = translated.dialog(id, language))
      compareDialog(id, language, *english.dialog(id, kEnglish), *dialog, translated, problems);
  return problems;
}

ResourceTable compiled(const std::filesystem::path& script) {
  ResourceTable table;
  platform::ResourceScriptError error;
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a failed
  // compile the test goes on with whatever the table holds.
  EXPECT_TRUE(platform::compileResourceScript(script, table, error)) << error.describe();
  return table;
}

const ResourceTable& englishTable() {
  // Compiled at the first call and kept until the program ends, so the tests share one table and
  // may hold pointers to it.
  static const ResourceTable table = compiled(kResources / "qbinstaller.rc");
  return table;
}

TEST(Languages, EachLanguageHasEveryEnglishStringAndDialogAlike) {
  // Without this, an empty English table and an empty translation would agree and the test would
  // pass with nothing compared.
  ASSERT_FALSE(englishTable().stringIds().empty());
  for (const auto& language : kLanguages) {
    SCOPED_TRACE(language.script);
    const ResourceTable table = compiled(kResources / "lang" / language.script);
    const auto problems = translationProblems(englishTable(), table, language.id);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  }
}

TEST(Languages, EnglishGivesTheIdsTheOtherTablesNeed) {
  const ResourceTable& english = englishTable();
  for (UINT id : {101, 102, 105, 106, 107, 108, 111, 112, 113, 136, 137, 142, 143, 406}) {
    SCOPED_TRACE(id);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(english.string(id, kEnglish), nullptr);
    EXPECT_FALSE(english.string(id, kEnglish)->empty());
  }
  // compareDialog checks captions in the translated tables only, so the English dialogs are held
  // against their own title here.
  for (UINT id : english.dialogIds())
    EXPECT_EQ(english.dialog(id, kEnglish)->caption, *english.string(IDS_TITLE, kEnglish)) << id;
}

// A table whose texts differ from the English ones in each way the check
// must refuse; a %2 where the English has %1 would make FormatMessageW read
// past the one argument the page passes.
TEST(Languages, RefusesTablesThatDifferFromTheEnglish) {
  // Each string brings one property to break: 148 a numbered insert, 114 trailing spaces, 138 a
  // mnemonic, 200 printf inserts whose order matters.
  ResourceTable english;
  english.addString(kEnglish, 148, L"%1 is not supported under this operating system.");
  english.addString(kEnglish, 114, L"Backup Size:  ");
  english.addString(kEnglish, 138, L"< &Back");
  english.addString(kEnglish, 200, L"copied %s of %d files");
  english.addString(kEnglish, IDS_TITLE, L"Title");
  DialogTemplate box;
  box.caption = L"Title";
  box.items = {{L"Button", L"&Yes", 0, IDYES}, {L"Button", L"&No", 0, IDNO}};
  english.addDialog(kEnglish, 115, box);

  struct Case {
    const char* name;
    UINT id;
    const wchar_t* text;  // null: left out
    const char* problem;
  };
  const Case cases[] = {
      {"another numbered insert", 148, L"%2 wird nicht unterstützt.", "string 148: inserts differ"},
      {"an insert left out", 148, L"Wird nicht unterstützt.", "string 148: inserts differ"},
      {"an insert added", 138, L"< &Zurück %1", "string 138: inserts differ"},
      {"printf inserts swapped", 200, L"%d von %s Dateien kopiert", "string 200: inserts differ"},
      {"a stray percent", 200, L"%s von %d Dateien zu 100% kopiert", "string 200: inserts differ"},
      {"empty", 138, L"", "string 138: empty"},
      {"missing", 148, nullptr, "string 148: missing"},
      {"label's spaces lost", 114, L"Sicherungsgröße:", "string 114: leading or trailing spaces differ"},
      {"mnemonic lost", 138, L"< Zurück", "string 138: mnemonic differs"},
  };
  // Fills a table with good German texts except the one for `skip`, then adds `text` under `id`.
  // Passing the same id for both swaps one good text for a bad one, a null text leaves it missing,
  // and skip 0 keeps all the good ones, as none has id 0.
  const auto translate = [&](ResourceTable& table, UINT skip, UINT id, const wchar_t* text) {
    const std::pair<UINT, const wchar_t*> good[] = {{148, L"%1 wird nicht unterstützt."},
                                                    {114, L"Sicherungsgröße:  "},
                                                    {138, L"< &Zurück"},
                                                    {200, L"%s von %d Dateien kopiert"},
                                                    {IDS_TITLE, L"Titel"}};
    for (const auto& [goodId, goodText] : good)
      if (goodId != skip) table.addString(1031, goodId, goodText);
    if (text) table.addString(1031, id, text);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResourceTable german;
    translate(german, c.id, c.id, c.text);
    DialogTemplate translated = box;
    translated.caption = L"Titel";
    translated.items[0].text = L"&Ja";
    translated.items[1].text = L"&Nein";
    german.addDialog(1031, 115, translated);
    // Compares the whole list, so a case passes only if its one fault is reported once and the
    // good texts and the dialog raise nothing.
    EXPECT_EQ(translationProblems(english, german, 1031), std::vector<std::string>{c.problem});
  }

  // Dialogs: a control's id, the caption, a dialog left out.
  ResourceTable german;
  translate(german, 0, 0, nullptr);
  DialogTemplate translated = box;
  translated.caption = L"Titel";
  translated.items[0].text = L"&Ja";
  // Same class, text and style but IDCANCEL instead of IDNO; the message still says control 7,
  // which is IDNO, the English id.
  translated.items[1] = {L"Button", L"&Nein", 0, IDCANCEL};
  german.addDialog(1031, 115, translated);
  EXPECT_EQ(translationProblems(english, german, 1031),
            std::vector<std::string>{"dialog 115 control 7: id, class or style differs"});
  // The id is put right first, so that the English caption "Title" against the German title
  // "Titel" is the one fault left. Adding dialog 115 again has to replace the earlier one for this
  // to hold.
  translated.items[1].id = IDNO;
  translated.caption = L"Title";
  german.addDialog(1031, 115, translated);
  EXPECT_EQ(translationProblems(english, german, 1031),
            std::vector<std::string>{"dialog 115: caption is not string 113"});
  ResourceTable noDialog;
  translate(noDialog, 0, 0, nullptr);
  EXPECT_EQ(translationProblems(english, noDialog, 1031), std::vector<std::string>{"dialog ids differ"});
}

TEST(Languages, EveryLanguageNamesALicenceFileThatIsThere) {
  std::vector<std::pair<const ResourceTable*, WORD>> tables = {{&englishTable(), kEnglish}};
  std::vector<ResourceTable> others;
  // `tables` keeps pointers to the elements of `others`. Without the reserve a later push_back
  // could move the elements and leave those pointers dangling.
  others.reserve(std::size(kLanguages));
  for (const auto& language : kLanguages) {
    others.push_back(compiled(kResources / "lang" / language.script));
    tables.emplace_back(&others.back(), language.id);
  }
  std::vector<std::wstring> names;
  for (const auto& [table, language] : tables) {
    const std::wstring name = *table->string(IDS_LICENSE_FILE, language);
    SCOPED_TRACE(platform::toUtf8(name));
    names.push_back(name);
    std::ifstream in(kResources / "license" / platform::toUtf8(name), std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rules out an empty or stub file, which would open just as well.
    EXPECT_GT(bytes.size(), 200u);
    // Decoding and encoding again has to give the same bytes; a file in another encoding would
    // come back changed.
    EXPECT_EQ(platform::toUtf8(platform::fromUtf8(bytes)), bytes) << "not UTF-8";
  }
  // adjacent_find sees only neighbours, so equal names must be brought together first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "two languages share a licence file";
}

// LoadStringW returns the length without the terminator, and 0 when there is no such string, which
// gives an empty result here. The buffer holds at most 1023 characters, so a longer text would
// arrive cut and fail the comparison.
std::wstring loadString(UINT id) {
  wchar_t buffer[1024];
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, buffer, 1024);
  return std::wstring(buffer, static_cast<std::size_t>(std::max(length, 0)));
}

// The program's linked tables (compiled by the build's qbrc) read by the
// thread's language: each language as its own script gives it, CJK text
// included, so each script files its texts under its own LANGUAGE; 3082
// (Spanish, modern sort) reaches 1034 and British English the English.
TEST(Languages, LinkedTablesFollowTheThreadLanguageWithItsFallback) {
  const LCID before = GetThreadLocale();
  struct Case {
    LCID locale;
    const char* script;
    WORD language;
  };
  // The last two rows need the fallback: 3082 is 0x0C0A and shares primary language 0x0A with 1034
  // (0x040A), and 2057 is 0x0809 and shares 0x09 with 1033 (0x0409).
  const Case cases[] = {{1033, nullptr, kEnglish}, {1031, "de.rc", 1031}, {1036, "fr.rc", 1036},
                        {1040, "it.rc", 1040},     {1041, "ja.rc", 1041}, {2052, "zh.rc", 2052},
                        {1034, "es.rc", 1034},     {3082, "es.rc", 1034}, {2057, nullptr, kEnglish}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    // `own` must live as long as `expected`, which refers to it. For the English rows it stays an
    // empty table and `expected` refers to the shared one.
    const ResourceTable own = c.script ? compiled(kResources / "lang" / c.script) : ResourceTable();
    const ResourceTable& expected = c.script ? own : englishTable();
    ASSERT_TRUE(SetThreadLocale(c.locale));
    for (UINT id : englishTable().stringIds())
      EXPECT_EQ(loadString(id), *expected.string(id, c.language)) << id;
    const platform::ResourceTable& program = ResourceTable::program();
    // The low word of an LCID is its LANGID, so the dialog is asked for under the thread's
    // language and has to find the same fallback as the strings.
    EXPECT_EQ(program.dialog(IDD_WELCOME, static_cast<WORD>(c.locale))->items.at(0).text,
              expected.dialog(IDD_WELCOME, c.language)->items.at(0).text);
  }
  SetThreadLocale(before);
  // Literal texts, because the loop compares two compiled tables and would not notice a fault that
  // both had in the same way. This line also needs the starting locale to lead to English.
  EXPECT_EQ(loadString(IDS_TITLE), L"Q5 Quillbase Installer");
  SetThreadLocale(1041);
  EXPECT_EQ(loadString(IDS_TITLE), L"Q5 Quillbase インストーラ");
  SetThreadLocale(2052);
  EXPECT_EQ(loadString(IDS_CANCEL), L"取消");
  SetThreadLocale(before);
}

}  // namespace
