// The resource-script compiler (the language is described in
// platform/ResourceTable.h).
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/ResourceTable.h"
#include "platform/Utf.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Resources.h"
#include "win/User.h"

namespace platform {
namespace {

// Limits are in wide characters and apply to the joined text when several literals stand side by
// side.
constexpr std::size_t kMaxString = 4095;
constexpr std::size_t kMaxControlText = 4096;
// Stops headers that include each other in a circle. The script is at depth 0, so a chain of eight
// headers is accepted and a ninth fails.
constexpr int kMaxIncludeDepth = 8;

// The one exception the compiler throws for script errors. It has no file name;
// compileResourceScript adds that from Compiler::m_current.
struct Failure {
  int line;
  std::string message;
};

// Names a script may use without defining them.
const std::map<std::string, long long>& knownNames() {
  // Lookup here is case-sensitive, unlike keywords, which isName compares in upper case. A
  // script's own #define of the same name wins, see named().
  static const std::map<std::string, long long> names = {
      {"WS_OVERLAPPED", WS_OVERLAPPED}, {"WS_POPUP", WS_POPUP}, {"WS_CHILD", WS_CHILD},
      {"WS_MINIMIZE", WS_MINIMIZE}, {"WS_VISIBLE", WS_VISIBLE}, {"WS_DISABLED", WS_DISABLED},
      {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN}, {"WS_MAXIMIZE", WS_MAXIMIZE},
      {"WS_CAPTION", WS_CAPTION}, {"WS_BORDER", WS_BORDER}, {"WS_DLGFRAME", WS_DLGFRAME},
      {"WS_VSCROLL", WS_VSCROLL}, {"WS_HSCROLL", WS_HSCROLL}, {"WS_SYSMENU", WS_SYSMENU},
      {"WS_THICKFRAME", WS_THICKFRAME}, {"WS_GROUP", WS_GROUP}, {"WS_TABSTOP", WS_TABSTOP},
      {"WS_MINIMIZEBOX", WS_MINIMIZEBOX}, {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
      {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW}, {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
      {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY}, {"WS_EX_TOPMOST", WS_EX_TOPMOST},
      {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT}, {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
      {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
      {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT}, {"WS_EX_APPWINDOW", WS_EX_APPWINDOW},
      {"WS_EX_STATICEDGE", 0x00020000}, {"DS_ABSALIGN", DS_ABSALIGN}, {"DS_SYSMODAL", DS_SYSMODAL},
      {"DS_3DLOOK", DS_3DLOOK}, {"DS_FIXEDSYS", DS_FIXEDSYS}, {"DS_SETFONT", DS_SETFONT},
      {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_SETFOREGROUND", DS_SETFOREGROUND}, {"DS_CONTROL", DS_CONTROL},
      {"DS_CENTER", DS_CENTER}, {"DS_SHELLFONT", DS_SHELLFONT}, {"SS_LEFT", SS_LEFT}, {"SS_CENTER", SS_CENTER},
      {"SS_RIGHT", SS_RIGHT}, {"SS_ICON", SS_ICON}, {"SS_BITMAP", SS_BITMAP}, {"SS_NOTIFY", SS_NOTIFY},
      {"SS_CENTERIMAGE", SS_CENTERIMAGE}, {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000},
      {"SS_ETCHEDHORZ", 0x10}, {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
      {"BS_CHECKBOX", BS_CHECKBOX}, {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX}, {"BS_RADIOBUTTON", BS_RADIOBUTTON},
      {"BS_GROUPBOX", BS_GROUPBOX}, {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON}, {"BS_MULTILINE", BS_MULTILINE},
      {"ES_LEFT", ES_LEFT}, {"ES_MULTILINE", ES_MULTILINE}, {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
      {"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"ES_READONLY", ES_READONLY}, {"ES_WANTRETURN", ES_WANTRETURN},
      {"LBS_NOTIFY", LBS_NOTIFY}, {"LBS_SORT", LBS_SORT}, {"LBS_NOINTEGRALHEIGHT", LBS_NOINTEGRALHEIGHT},
      {"PBS_SMOOTH", 0x01}, {"IDOK", IDOK}, {"IDCANCEL", IDCANCEL}, {"IDYES", IDYES}, {"IDNO", IDNO},
      {"IDC_STATIC", -1}, {"LANG_NEUTRAL", 0x00}, {"LANG_CHINESE", 0x04}, {"LANG_GERMAN", 0x07},
      {"LANG_ENGLISH", 0x09}, {"LANG_SPANISH", 0x0A}, {"LANG_FRENCH", 0x0C}, {"LANG_ITALIAN", 0x10},
      {"LANG_JAPANESE", 0x11}, {"LANG_KOREAN", 0x12}, {"LANG_DUTCH", 0x13}, {"LANG_PORTUGUESE", 0x16},
      {"LANG_RUSSIAN", 0x19}, {"SUBLANG_NEUTRAL", 0x00}, {"SUBLANG_DEFAULT", 0x01}, {"SUBLANG_ENGLISH_US", 0x01},
      {"SUBLANG_ENGLISH_UK", 0x02}, {"SUBLANG_GERMAN", 0x01}, {"SUBLANG_FRENCH", 0x01}, {"SUBLANG_SPANISH", 0x01},
      {"SUBLANG_SPANISH_MODERN", 0x03}, {"SUBLANG_ITALIAN", 0x01}, {"SUBLANG_JAPANESE_JAPAN", 0x01},
      {"SUBLANG_KOREAN", 0x01}, {"SUBLANG_CHINESE_TRADITIONAL", 0x01}, {"SUBLANG_CHINESE_SIMPLIFIED", 0x02},
      {"SUBLANG_PORTUGUESE_BRAZILIAN", 0x01}, {"SUBLANG_PORTUGUESE", 0x02}, {"VS_FF_DEBUG", 0x01},
      {"VS_FF_PRERELEASE", 0x02}, {"VS_FFI_FILEFLAGSMASK", VS_FFI_FILEFLAGSMASK}, {"VOS_NT_WINDOWS32", VOS_NT_WINDOWS32},
      {"VOS__WINDOWS32", 0x4}, {"VFT_UNKNOWN", VFT_UNKNOWN}, {"VFT_APP", VFT_APP}, {"VFT_DLL", VFT_DLL},
      {"VFT2_UNKNOWN", 0},
  };
  return names;
}

struct Token {
  enum class Kind { End, Name, Number, String, Punct };
  Kind kind = Kind::End;
  std::string text;  // a name, a string's UTF-8 value, a punctuation character
  long long number = 0;
  int line = 0;
};

// Splits source text into tokens on demand. The compiler runs one over the script and a
// short-lived one over each #define value, which is why the first line number is a parameter.
class Lexer {
 public:
  Lexer(std::string source, int firstLine) : m_source(std::move(source)), m_line(firstLine) {}

  // The next token; preprocessor lines are handed to `directive`.
  template <class Directive>
  Token next(Directive&& directive) {
    for (;;) {
      skipSpace();
      if (m_pos >= m_source.size()) return Token{Token::Kind::End, {}, 0, m_line};
      // A # counts only when nothing but blanks or comments precedes it on its line. The directive
      // gets the text without its newline, which skipSpace then consumes and counts.
      if (m_source[m_pos] == '#' && m_atLineStart) {
        const int line = m_line;
        std::string text;
        while (m_pos < m_source.size() && m_source[m_pos] != '\n') text += m_source[m_pos++];
        directive(text, line);
        continue;
      }
      m_atLineStart = false;
      return token();
    }
  }

 private:
  void skipSpace() {
    while (m_pos < m_source.size()) {
      const char c = m_source[m_pos];
      if (c == '\n') {
        ++m_line;
        ++m_pos;
        m_atLineStart = true;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++m_pos;
      } else if (m_source.compare(m_pos, 2, "//") == 0) {
        while (m_pos < m_source.size() && m_source[m_pos] != '\n') ++m_pos;
      } else if (m_source.compare(m_pos, 2, "/*") == 0) {
        const auto end = m_source.find("*/", m_pos + 2);
        // The line is still that of the comment's opening, because its newlines are counted only
        // once the end is found.
        if (end == std::string::npos) throw Failure{m_line, "unterminated comment"};
        for (auto i = m_pos; i < end; ++i)
          if (m_source[i] == '\n') ++m_line;
        m_pos = end + 2;
      } else {
        break;
      }
    }
  }

  // Expects skipSpace to have run, with m_pos on a character that starts a token.
  Token token() {
    Token t;
    t.line = m_line;
    const char c = m_source[m_pos];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Token::Kind::Name;
      while (m_pos < m_source.size() &&
             (std::isalnum(static_cast<unsigned char>(m_source[m_pos])) || m_source[m_pos] == '_'))
        t.text += m_source[m_pos++];
      return t;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      t.kind = Token::Kind::Number;
      std::size_t used = 0;
      try {
        // Base 0 accepts 0x for hexadecimal and a leading 0 for octal, so 010 is 8. The substring
        // keeps each number from copying the whole remaining source.
        t.number = std::stoll(m_source.substr(m_pos, 24), &used, 0);
      } catch (const std::exception&) {
        throw Failure{m_line, "bad number"};
      }
      m_pos += used;
      if (m_pos < m_source.size() && (m_source[m_pos] == 'L' || m_source[m_pos] == 'l')) ++m_pos;
      // A letter or digit left over makes the number bad: 08 stops after the 0, and 10UL stops
      // before the U.
      if (m_pos < m_source.size() && (std::isalnum(static_cast<unsigned char>(m_source[m_pos]))))
        throw Failure{m_line, "bad number"};
      return t;
    }
    if (c == '"') return string();
    t.kind = Token::Kind::Punct;
    t.text = std::string(1, c);
    ++m_pos;
    if (std::string_view("{},|+-()~").find(c) == std::string_view::npos)
      throw Failure{m_line, std::string("unexpected character '") + c + "'"};
    return t;
  }

  // Builds the value in wide form, since \x escapes name wide characters, and stores it in m_wide
  // beside the UTF-8 text. The next string token replaces m_wide.
  Token string() {
    Token t;
    t.kind = Token::Kind::String;
    t.line = m_line;
    ++m_pos;
    std::wstring value;
    std::string pending;  // raw UTF-8 bytes not converted yet
    const auto flush = [&] {
      value += fromUtf8(pending);
      pending.clear();
    };
    for (;;) {
      if (m_pos >= m_source.size() || m_source[m_pos] == '\n') throw Failure{t.line, "unterminated string"};
      const char c = m_source[m_pos++];
      if (c == '"') {
        // A doubled quote inside a string stands for one quote, so "a""b" is a single token with
        // the value a"b.
        if (m_pos < m_source.size() && m_source[m_pos] == '"') {
          pending += '"';
          ++m_pos;
          continue;
        }
        break;
      }
      if (c != '\\') {
        pending += c;
        continue;
      }
      if (m_pos >= m_source.size()) throw Failure{t.line, "unterminated string"};
      const char e = m_source[m_pos++];
      // Plain bytes collected so far are converted before the escape's character is added, which
      // keeps the order right and lets multi-byte sequences be converted whole.
      flush();
      switch (e) {
        case 'n': value += L'\n'; break;
        case 'r': value += L'\r'; break;
        case 't': value += L'\t'; break;
        case 'a': value += L'\a'; break;
        case '0': value += L'\0'; break;
        case '\\': value += L'\\'; break;
        case '"': value += L'"'; break;
        case 'x': {
          std::size_t digits = 0;
          unsigned code = 0;
          // Takes as many hex digits as follow, up to four: \x41 before a space is A, but \x41BC
          // is the single character 0x41BC.
          while (digits < 4 && m_pos < m_source.size() && std::isxdigit(static_cast<unsigned char>(m_source[m_pos]))) {
            code = code * 16 + static_cast<unsigned>(std::stoi(std::string(1, m_source[m_pos++]), nullptr, 16));
            ++digits;
          }
          if (digits == 0) throw Failure{t.line, "bad \\x escape"};
          value += static_cast<wchar_t>(code);
          break;
        }
        default:
          throw Failure{t.line, std::string("unknown escape \\") + e};
      }
    }
    flush();
    t.text = toUtf8(value);
    m_wide = std::move(value);
    return t;
  }

 public:
  // The wide value of the last string token.
  const std::wstring& wide() const { return m_wide; }

 private:
  std::string m_source;
  std::size_t m_pos = 0;
  int m_line;
  bool m_atLineStart = true;
  std::wstring m_wide;
};

// The reader used when the caller gives none: plain files on disk, with the context ignored.
bool readHostFile(const std::filesystem::path& file, std::string& bytes, void*) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A recursive-descent parser with one token of lookahead in m_token. Each parsing method starts on
// its first token and leaves m_token on the first one after it. Results go into the table as soon
// as a statement is complete, so resources parsed before an error remain there.
class Compiler {
 public:
  Compiler(const std::filesystem::path& script, ResourceTable& table, ResourceFileReader reader, void* context)
      : m_script(script), m_table(table), m_reader(reader ? reader : readHostFile), m_context(context) {}

  // Throws Failure.
  void run(const std::string& source) {
    // The first advance() fills the lookahead that statement() expects.
    m_lexer = std::make_unique<Lexer>(source, 1);
    advance();
    while (m_token.kind != Token::Kind::End) statement();
  }

  std::filesystem::path m_current;  // the file an error is in

 private:
  using Kind = Token::Kind;

  void advance() {
    // The old token's line is saved for missing(). Reading the next token may also run directives
    // on the lines between, which can change m_defines.
    m_previousLine = m_token.line;
    m_token = m_lexer->next([this](const std::string& text, int line) { directive(text, line, 0); });
    // The wide value is copied because the token carries UTF-8 only.
    if (m_token.kind == Kind::String) m_wide = m_lexer->wide();
  }
  [[noreturn]] void fail(const std::string& message) const { throw Failure{m_token.line, message}; }
  // A missing piece is missed where the text before it ends.
  [[noreturn]] void missing(const std::string& what) const {
    throw Failure{m_previousLine ? m_previousLine : m_token.line, "expected " + what};
  }
  // `name` has to be in upper case, as only the token's text is converted.
  bool isName(const char* name) const { return m_token.kind == Kind::Name && upper(m_token.text) == name; }
  bool isPunct(char c) const { return m_token.kind == Kind::Punct && m_token.text[0] == c; }
  void expectPunct(char c) {
    if (!isPunct(c)) missing(std::string("'") + c + "'");
    advance();
  }
  bool skipComma() {
    if (!isPunct(',')) return false;
    advance();
    return true;
  }
  bool atBegin() const { return isName("BEGIN") || isPunct('{'); }
  bool atEnd() const { return isName("END") || isPunct('}'); }
  void expectBegin() {
    if (!atBegin()) fail("expected BEGIN");
    advance();
  }

  // #define NAME value, #include "file", #pragma ...; other directives fail.
  void directive(const std::string& text, int line, int depth) {
    std::istringstream in(text.substr(1));
    std::string word;
    in >> word;
    if (word == "pragma" || word.empty()) return;
    if (word == "define") {
      std::string name;
      in >> name;
      std::string value;
      std::getline(in, value);
      // A parenthesis in the name means a macro with parameters, which is not supported.
      if (name.empty() || name.find('(') != std::string::npos) throw Failure{line, "bad #define"};
      // A name without a value becomes 0, so it is still a known name.
      if (value.find_first_not_of(" \t\r") == std::string::npos) {
        m_defines[name] = 0;
        return;
      }
      Lexer lexer(value, line);
      auto noDirective = [](const std::string&, int) {};
      std::vector<Token> tokens;
      for (Token t = lexer.next(noDirective); t.kind != Kind::End; t = lexer.next(noDirective)) tokens.push_back(t);
      std::size_t at = 0;
      // The value is worked out now and stored as a number. Names in it have to be defined
      // already, and redefining them later does not change it.
      m_defines[name] = evaluate(tokens, at, line);
      // Tokens left after a complete expression, as in "3 4", are an error.
      if (at != tokens.size()) throw Failure{line, "bad #define value"};
      return;
    }
    if (word == "include") {
      std::string rest;
      std::getline(in, rest);
      const auto open = rest.find_first_of("\"<");
      const auto close = rest.find_last_of("\">");
      if (open == std::string::npos || close <= open) throw Failure{line, "bad #include"};
      const std::string name = rest.substr(open + 1, close - open - 1);
      if (depth >= kMaxIncludeDepth) throw Failure{line, "#include nested too deep"};
      std::string bytes;
      // Names are resolved against the script's directory, for nested headers as well, not against
      // the including header's directory.
      if (!m_reader(m_script.parent_path() / name, bytes, m_context)) throw Failure{line, "cannot read " + name};
      // Only the header's preprocessor lines matter.
      std::istringstream header(bytes);
      std::string headerLine;
      int headerLineNumber = 0;
      const auto outer = m_current;
      // Errors inside the header should name it. When one is thrown, m_current is deliberately not
      // put back, because compileResourceScript reads it afterwards; it is restored only on
      // success.
      m_current = m_script.parent_path() / name;
      while (std::getline(header, headerLine)) {
        ++headerLineNumber;
        const auto first = headerLine.find_first_not_of(" \t");
        if (first != std::string::npos && headerLine[first] == '#')
          directive(headerLine.substr(first), headerLineNumber, depth + 1);
      }
      m_current = outer;
      return;
    }
    throw Failure{line, "unsupported directive #" + word};
  }

  // An expression over pre-read tokens (a #define's value).
  long long evaluate(const std::vector<Token>& tokens, std::size_t& at, int line) {
    long long value = unaryOf(tokens, at, line);
    while (at < tokens.size() && tokens[at].kind == Kind::Punct && std::string_view("|+-").find(tokens[at].text[0]) != std::string_view::npos) {
      const char op = tokens[at++].text[0];
      const long long rhs = unaryOf(tokens, at, line);
      value = op == '|' ? (value | rhs) : op == '+' ? value + rhs : value - rhs;
    }
    return value;
  }
  // A sign or ~ applies to the next term only, and parentheses go back to evaluate(). `at` moves
  // past what was used, so the caller can see what is left.
  long long unaryOf(const std::vector<Token>& tokens, std::size_t& at, int line) {
    if (at >= tokens.size()) throw Failure{line, "expected a value"};
    const Token& t = tokens[at++];
    if (t.kind == Kind::Number) return t.number;
    if (t.kind == Kind::Name) return named(t.text, line);
    if (t.kind == Kind::Punct && t.text[0] == '-') return -unaryOf(tokens, at, line);
    if (t.kind == Kind::Punct && t.text[0] == '~') return ~unaryOf(tokens, at, line);
    if (t.kind == Kind::Punct && t.text[0] == '(') {
      const long long value = evaluate(tokens, at, line);
      if (at >= tokens.size() || tokens[at].text != ")") throw Failure{line, "expected ')'"};
      ++at;
      return value;
    }
    throw Failure{line, "expected a value"};
  }
  long long named(const std::string& name, int line) const {
    // The script's definitions are searched first and so override the built-in names.
    if (auto it = m_defines.find(name); it != m_defines.end()) return it->second;
    if (auto it = knownNames().find(name); it != knownNames().end()) return it->second;
    throw Failure{line, "unknown name " + name};
  }

  // An expression from the script: terms joined by |, + and -; NOT clears
  // its term's bits from what is on its left (starting from `base`).
  long long expression(long long base = 0, bool styles = false) {
    long long value = styles ? base : 0;
    bool first = true;
    for (;;) {
      char op = '|';
      if (!first) {
        if (isPunct('|') || isPunct('+') || isPunct('-')) {
          op = m_token.text[0];
          advance();
        } else {
          break;
        }
      }
      if (isName("NOT")) {
        advance();
        // NOT takes one term, and the operator read before it plays no part: the bits are cleared
        // either way.
        value &= ~unary();
      } else {
        const long long term = unary();
        value = (first && !styles) ? term : op == '|' ? (value | term) : op == '+' ? value + term : value - term;
      }
      first = false;
    }
    return value;
  }
  long long unary() {
    if (m_token.kind == Kind::Number) {
      const long long value = m_token.number;
      advance();
      return value;
    }
    if (m_token.kind == Kind::Name) {
      // The name is looked up before advancing, because advance() may run a #define on a following
      // line that gives it another value.
      const long long value = named(m_token.text, m_token.line);
      advance();
      return value;
    }
    if (isPunct('-')) {
      advance();
      return -unary();
    }
    if (isPunct('~')) {
      advance();
      return ~unary();
    }
    if (isPunct('(')) {
      advance();
      // Inside parentheses an expression starts afresh, without the style base.
      const long long value = expression();
      expectPunct(')');
      return value;
    }
    fail("expected a value");
  }
  // Accepts signed and unsigned 32-bit values alike; 0xFFFFFFFF and -1 both become -1.
  int integer() {
    const long long value = expression();
    if (value < -0x80000000LL || value > 0xFFFFFFFFLL) fail("value out of range");
    return static_cast<int>(value);
  }
  // Joins neighbouring literals, so "ab" "cd" is abcd. m_wide has to be taken before advance(),
  // which overwrites it if another string follows.
  std::wstring string(std::size_t limit) {
    if (m_token.kind != Kind::String) fail("expected a string");
    std::wstring value;
    while (m_token.kind == Kind::String) {
      value += m_wide;
      advance();
    }
    if (value.size() > limit) fail("string longer than " + std::to_string(limit) + " characters");
    return value;
  }
  UINT resourceId() {
    const long long value = expression();
    if (value < 0 || value > 0xFFFF) fail("resource id out of range");
    return static_cast<UINT>(value);
  }
  // The limits are the 10 bits of the primary language and the 6 bits of the sublanguage. Primary
  // 0x09 with sublanguage 0x01 gives 0x0409.
  WORD languageStatement() {
    advance();
    const int primary = integer();
    expectPunct(',');
    const int sub = integer();
    if (primary < 0 || primary > 0x3FF || sub < 0 || sub > 0x3F) fail("bad language");
    return MAKELANGID(static_cast<WORD>(primary), static_cast<WORD>(sub));
  }

  // Parses one top-level statement. LANGUAGE here stays in force for the resources after it, while
  // inside a string table or dialog it affects that block alone.
  void statement() {
    if (isName("LANGUAGE")) {
      m_language = languageStatement();
      return;
    }
    if (isName("STRINGTABLE")) {
      stringTable();
      return;
    }
    if (m_token.kind != Kind::Number && m_token.kind != Kind::Name) fail("expected a resource");
    // Checked before the id is evaluated, so that a resource with a textual name gets this message
    // and not "unknown name".
    if (m_token.kind == Kind::Name && !m_defines.count(m_token.text) && !knownNames().count(m_token.text))
      fail("resource names must be numbers: " + m_token.text);
    const UINT id = resourceId();
    if (isName("DIALOGEX") || isName("DIALOG")) return dialog(id);
    if (isName("BITMAP") || isName("ICON")) return image(id);
    if (isName("VERSIONINFO")) return versionInfo();
    fail(m_token.kind == Kind::Name ? "unsupported resource type " + m_token.text : "expected a resource type");
  }

  void stringTable() {
    advance();
    WORD language = m_language;
    while (!atBegin()) {
      if (isName("LANGUAGE"))
        language = languageStatement();
      else if (isName("CHARACTERISTICS") || isName("VERSION")) {
        advance();
        integer();
      } else
        fail("expected BEGIN");
    }
    advance();
    while (!atEnd()) {
      // Without this test a truncated script would be reported as a missing value, not a missing
      // END.
      if (m_token.kind == Kind::End) fail("missing END");
      const UINT id = resourceId();
      // The comma between id and text is optional.
      skipComma();
      m_table.addString(language, id, string(kMaxString));
    }
    advance();
  }

  // Reads position, size and options up to BEGIN, then the controls. The dialog is added to the
  // table only after its END.
  void dialog(UINT id) {
    advance();
    DialogTemplate dialog;
    WORD language = m_language;
    dialog.x = integer();
    expectPunct(',');
    dialog.y = integer();
    expectPunct(',');
    dialog.cx = integer();
    expectPunct(',');
    dialog.cy = integer();
    if (skipComma()) integer();  // help id
    // The default for a dialog without a STYLE statement; STYLE replaces it completely.
    dialog.style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    bool styled = false;
    while (!atBegin()) {
      if (isName("STYLE")) {
        advance();
        dialog.style = static_cast<DWORD>(expression());
        styled = true;
      } else if (isName("EXSTYLE")) {
        advance();
        dialog.exStyle = static_cast<DWORD>(expression());
      } else if (isName("CAPTION")) {
        advance();
        dialog.caption = string(kMaxControlText);
        // A caption adds a title bar only while no STYLE has been seen; an explicit style is taken
        // as written.
        if (!styled) dialog.style |= WS_CAPTION;
      } else if (isName("FONT")) {
        advance();
        dialog.fontPoints = static_cast<WORD>(integer());
        expectPunct(',');
        dialog.fontFace = string(31);
        // Weight and italic come as a pair; a character set may follow and is dropped.
        if (skipComma()) {
          dialog.fontWeight = static_cast<WORD>(integer());
          expectPunct(',');
          dialog.fontItalic = integer() != 0;
          if (skipComma()) integer();
        }
        dialog.style |= DS_SETFONT;
      } else if (isName("LANGUAGE")) {
        language = languageStatement();
      } else if (m_token.kind == Kind::Name) {
        fail("unsupported dialog statement " + m_token.text);
      } else {
        fail("expected BEGIN");
      }
    }
    advance();
    while (!atEnd()) {
      if (m_token.kind == Kind::End) fail("missing END");
      dialog.items.push_back(control());
    }
    advance();
    m_table.addDialog(language, id, std::move(dialog));
  }

  // The text of a control, or an image id for ICON and image statics.
  void controlText(DialogItem& item) {
    if (m_token.kind == Kind::String) {
      item.text = string(kMaxControlText);
      return;
    }
    const long long value = expression();
    if (value < 0 || value > 0xFFFF) fail("image id out of range");
    item.imageId = static_cast<WORD>(value);
  }
  void rectangle(DialogItem& item) {
    item.x = integer();
    expectPunct(',');
    item.y = integer();
    expectPunct(',');
    item.cx = integer();
    expectPunct(',');
    item.cy = integer();
  }
  // The control's default style is the base, so a NOT can take a default bit away. The extended
  // style has no such base, and it can be given only after a style.
  void tailStyles(DialogItem& item) {
    if (skipComma()) {
      item.style = static_cast<DWORD>(expression(item.style, true));
      if (skipComma()) item.exStyle = static_cast<DWORD>(expression());
    }
  }

  DialogItem control() {
    if (m_token.kind != Kind::Name) fail("expected a control");
    const std::string keyword = upper(m_token.text);
    // Kept from before advance(), so that an unknown keyword is reported on its own line even if
    // the next token is further down.
    const int line = m_token.line;
    advance();
    DialogItem item;
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    // This local type hides the class's Kind alias for the rest of the method, hence the full
    // Token::Kind below.
    struct Kind {
      const char* keyword;
      const wchar_t* className;
      DWORD style;
    };
    // Controls that share the layout text, id, rectangle and optional styles. A new control of
    // that shape needs only a row here.
    static const Kind kinds[] = {
        {"LTEXT", WC_STATICW, SS_LEFT | WS_GROUP},
        {"CTEXT", WC_STATICW, SS_CENTER | WS_GROUP},
        {"RTEXT", WC_STATICW, SS_RIGHT | WS_GROUP},
        {"PUSHBUTTON", WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP},
        {"DEFPUSHBUTTON", WC_BUTTONW, BS_DEFPUSHBUTTON | WS_TABSTOP},
        {"AUTORADIOBUTTON", WC_BUTTONW, BS_AUTORADIOBUTTON | WS_TABSTOP},
        {"AUTOCHECKBOX", WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP},
        {"GROUPBOX", WC_BUTTONW, BS_GROUPBOX},
    };
    // CONTROL names its own class and has its style before the rectangle, so it cannot share the
    // layout of the keywords below.
    if (keyword == "CONTROL") {
      controlText(item);
      expectPunct(',');
      item.id = integer();
      expectPunct(',');
      // A quoted class is taken as written, without checking that it exists; an unquoted one has
      // to be in the table below, in any letter case.
      if (m_token.kind == Token::Kind::String) {
        item.className = string(255);
      } else if (m_token.kind == Token::Kind::Name) {
        static const std::map<std::string, std::wstring> classes = {
            {"BUTTON", WC_BUTTONW}, {"STATIC", WC_STATICW}, {"EDIT", WC_EDITW}, {"LISTBOX", WC_LISTBOXW},
            {"PROGRESS_CLASS", PROGRESS_CLASSW}};
        const auto it = classes.find(upper(m_token.text));
        if (it == classes.end()) fail("unknown control class " + m_token.text);
        item.className = it->second;
        advance();
      } else {
        fail("expected a control class");
      }
      expectPunct(',');
      item.style = kChild | static_cast<DWORD>(expression(0, true));
      expectPunct(',');
      rectangle(item);
      if (skipComma()) item.exStyle = static_cast<DWORD>(expression());
      return item;
    }
    for (const auto& kind : kinds) {
      if (keyword != kind.keyword) continue;
      item.className = kind.className;
      item.style = kChild | kind.style;
      controlText(item);
      expectPunct(',');
      item.id = integer();
      expectPunct(',');
      rectangle(item);
      tailStyles(item);
      return item;
    }
    // These two have no text: the id comes straight after the keyword.
    if (keyword == "EDITTEXT" || keyword == "LISTBOX") {
      const bool edit = keyword == "EDITTEXT";
      item.className = edit ? WC_EDITW : WC_LISTBOXW;
      item.style = kChild | WS_BORDER | (edit ? ES_LEFT | WS_TABSTOP : LBS_NOTIFY);
      item.id = integer();
      expectPunct(',');
      rectangle(item);
      tailStyles(item);
      return item;
    }
    if (keyword == "ICON") {
      item.className = WC_STATICW;
      item.style = kChild | SS_ICON;
      controlText(item);
      expectPunct(',');
      item.id = integer();
      expectPunct(',');
      item.x = integer();
      expectPunct(',');
      item.y = integer();
      // The size is optional for an icon, and styles can follow only when it is given. Without it,
      // cx and cy keep their initial values.
      if (skipComma()) {
        item.cx = integer();
        expectPunct(',');
        item.cy = integer();
        tailStyles(item);
      }
      return item;
    }
    throw Failure{line, "unknown control " + keyword};
  }

  // Loads the file while compiling and stores its bytes unchanged; their format is not examined
  // here.
  void image(UINT id) {
    const bool bitmap = isName("BITMAP");
    advance();
    // Reading the name moves to the next token, so its line is saved for the error.
    const int line = m_token.line;
    const std::wstring name = string(MAX_PATH);
    ImageResource image;
    image.file = name;
    std::string bytes;
    // The path is relative to the script, as for headers, and goes through the same reader, so
    // embedded images work too.
    const auto path = m_script.parent_path() / std::filesystem::path(toUtf8(name));
    if (!m_reader(path, bytes, m_context)) throw Failure{line, "cannot read " + toUtf8(name)};
    image.bytes.assign(bytes.begin(), bytes.end());
    if (bitmap)
      m_table.addBitmap(m_language, id, std::move(image));
    else
      m_table.addIcon(m_language, id, std::move(image));
  }

  void versionInfo() {
    advance();
    FileVersionResource version;
    // Skips the keyword, then requires exactly four parts separated by commas, each fitting a
    // WORD: "1,2,3" fails for want of a comma.
    const auto quad = [this](std::array<WORD, 4>& out) {
      advance();
      for (int i = 0; i < 4; ++i) {
        if (i) expectPunct(',');
        const int value = integer();
        if (value < 0 || value > 0xFFFF) fail("version part out of range");
        out[i] = static_cast<WORD>(value);
      }
    };
    while (!atBegin()) {
      if (isName("FILEVERSION")) {
        quad(version.fileVersion);
      } else if (isName("PRODUCTVERSION")) {
        quad(version.productVersion);
      } else if (isName("FILETYPE")) {
        advance();
        version.fileType = static_cast<DWORD>(integer());
      } else if (isName("FILEFLAGSMASK") || isName("FILEFLAGS") || isName("FILEOS") || isName("FILESUBTYPE")) {
        advance();
        integer();
      } else {
        fail("expected BEGIN");
      }
    }
    // The outermost block has no name, so its path is empty.
    versionBlock(version, {});
    m_table.setVersion(std::move(version));
  }
  // BEGIN ... END of a version block; `path` names the enclosing blocks.
  void versionBlock(FileVersionResource& version, const std::vector<std::wstring>& path) {
    expectBegin();
    while (!atEnd()) {
      if (m_token.kind == Kind::End) fail("missing END");
      if (isName("BLOCK")) {
        advance();
        // A copy for the nested block, so that the next BLOCK beside it does not inherit the name.
        auto inner = path;
        inner.push_back(string(255));
        versionBlock(version, inner);
      } else if (isName("VALUE")) {
        advance();
        const std::wstring name = string(255);
        std::vector<std::wstring> texts;
        // Reads all the values so that the parser ends up after them, though only the first text
        // is used. Numbers, such as those of a translation list, are dropped.
        while (skipComma()) {
          if (m_token.kind == Kind::String)
            texts.push_back(string(kMaxString));
          else
            integer();
        }
        // Keeps strings exactly two levels down. For StringFileInfo, then 040904E4, then VALUE
        // "FileVersion", "1.0\0", the table gets FileVersion with 1.0 under 040904E4.
        if (path.size() == 2 && path[0] == L"StringFileInfo" && !texts.empty()) {
          std::wstring value = texts.front();
          while (!value.empty() && value.back() == L'\0') value.pop_back();
          version.withString(name, value, path[1]);
        }
      } else {
        fail("expected BLOCK or VALUE");
      }
    }
    advance();
  }

  std::filesystem::path m_script;
  // Belongs to the caller and has to outlive the compiler, as does whatever m_context points to.
  ResourceTable& m_table;
  ResourceFileReader m_reader;
  void* m_context;
  std::unique_ptr<Lexer> m_lexer;
  Token m_token;
  std::wstring m_wide;
  int m_previousLine = 0;
  // US English, for resources that come before any LANGUAGE statement.
  WORD m_language = 0x0409;
  std::map<std::string, long long> m_defines;
};

}  // namespace

// Gives the form "app.rc:12: message".
std::string ResourceScriptError::describe() const {
  return file.string() + ":" + std::to_string(line) + ": " + message;
}

// Returns false with `error` filled in on failure and leaves `error` untouched on success. The
// table is not rolled back when compiling stops halfway.
bool compileResourceScript(const std::filesystem::path& script, ResourceTable& table, ResourceScriptError& error,
                           ResourceFileReader reader, void* context) {
  std::string source;
  if (!(reader ? reader : readHostFile)(script, source, context)) {
    error = ResourceScriptError{script, 0, "cannot read the script"};
    return false;
  }
  // A UTF-8 byte order mark would otherwise reach the lexer and fail as an unexpected character.
  if (source.compare(0, 3, "\xEF\xBB\xBF") == 0) source.erase(0, 3);
  Compiler compiler(script, table, reader, context);
  compiler.m_current = script;
  try {
    compiler.run(source);
  } catch (const Failure& failure) {
    // m_current may by now be a header, in which case the line number counts from that header's
    // start.
    error = ResourceScriptError{compiler.m_current, failure.line, failure.message};
    return false;
  }
  return true;
}

}  // namespace platform
