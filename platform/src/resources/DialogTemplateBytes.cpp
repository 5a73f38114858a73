/*
 * Turns a DialogTemplate into template bytes and back. Writing goes through Writer, which appends
 * little-endian words to a vector; reading goes through Reader, a bounds-checked cursor over the
 * caller's span. The two directions have to agree on field order, on the ordinal marker and on
 * where padding falls, so a change to one side usually needs its twin on the other. The writer
 * emits the extended form, while the parser decides the form from the first two words and passes
 * that choice to readItem.
 */
#include "resources/DialogTemplateBytes.h"

#include "win/Dialogs.h"

namespace platform {
namespace {

// Put where a text would start, this word says that an ordinal follows. It is also the signature
// word of the extended form.
constexpr WORD kOrdinal = 0xFFFF;
constexpr WORD kIconControl = 0x0082;  // the static class's ordinal
constexpr DWORD kSetFont = DS_SETFONT;

// The system classes by ordinal.
constexpr std::pair<WORD, const wchar_t*> kClasses[] = {{0x0080, L"Button"},   {0x0081, L"Edit"},
                                                       {0x0082, L"Static"},   {0x0083, L"ListBox"},
                                                       {0x0084, L"ScrollBar"}, {0x0085, L"ComboBox"}};

// Padding is counted from the start of the vector, so the template has to be the first and only
// thing written to it.
class Writer {
 public:
  void word(WORD value) {
    m_bytes.push_back(static_cast<BYTE>(value));
    m_bytes.push_back(static_cast<BYTE>(value >> 8));
  }
  void dword(DWORD value) {
    word(static_cast<WORD>(value));
    word(static_cast<WORD>(value >> 16));
  }
  // The terminating zero is what Reader::text stops at, so a zero inside the value would end the
  // text there when read back.
  void text(const std::wstring& value) {
    for (wchar_t c : value) word(static_cast<WORD>(c));
    word(0);
  }
  void align() {
    while (m_bytes.size() % 4) m_bytes.push_back(0);
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::vector<BYTE> take() { return std::move(m_bytes); }

 private:
  std::vector<BYTE> m_bytes;
};

// Each read returns false when the bytes run out. A failed read may already have consumed part of
// a field, so callers give up on the first false and do not retry.
class Reader {
 public:
  explicit Reader(std::span<const BYTE> bytes) : m_bytes(bytes) {}
  bool word(WORD& value) {
    if (m_at + 2 > m_bytes.size()) return false;
    value = static_cast<WORD>(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
    m_at += 2;
    return true;
  }
  bool dword(DWORD& value) {
    WORD low = 0, high = 0;
    if (!word(low) || !word(high)) return false;
    value = low | static_cast<DWORD>(high) << 16;
    return true;
  }
  // Coordinates are signed 16-bit values: the word 0xFFFF comes back as -1, not 65535.
  bool number(int& value) {
    WORD raw = 0;
    if (!word(raw)) return false;
    value = static_cast<short>(raw);
    return true;
  }
  bool byte(BYTE& value) {
    if (m_at >= m_bytes.size()) return false;
    value = m_bytes[m_at++];
    return true;
  }
  // Appends to `value` and does not clear it first; nameOrOrdinal relies on this to keep the unit
  // it has already read.
  bool text(std::wstring& value) {
    for (WORD unit = 0;;) {
      if (!word(unit)) return false;
      if (unit == 0) return true;
      value += static_cast<WCHAR>(unit);
    }
  }
  // A sz_Or_Ord field; `ordinal` gets an ordinal's value (else 0).
  bool nameOrOrdinal(std::wstring& value, WORD& ordinal) {
    ordinal = 0;
    WORD first = 0;
    if (!word(first)) return false;
    if (first == kOrdinal) return word(ordinal);
    if (first == 0) return true;
    // The first unit had to be read to tell the three cases apart, so it is put in front before
    // the rest of the text is read.
    value += static_cast<WCHAR>(first);
    return text(value);
  }
  bool skip(std::size_t bytes) {
    if (m_at + bytes > m_bytes.size()) return false;
    m_at += bytes;
    return true;
  }
  // At offset 6 this skips 2 bytes. At offset 8 the inner result is 4, and the outer % 4 turns it
  // into 0.
  bool align() { return skip((4 - m_at % 4) % 4); }

 private:
  std::span<const BYTE> m_bytes;
  std::size_t m_at = 0;
};

// Reads one item, starting with its padding. The extended form has a help id, puts exStyle before
// style and has a 32-bit id; the older form has style first and a 16-bit id.
bool readItem(Reader& in, bool extended, DialogItem& item) {
  DWORD helpId = 0;
  if (!in.align()) return false;
  if (extended && !in.dword(helpId)) return false;
  if (extended ? !(in.dword(item.exStyle) && in.dword(item.style)) : !(in.dword(item.style) && in.dword(item.exStyle)))
    return false;
  if (!in.number(item.x) || !in.number(item.y) || !in.number(item.cx) || !in.number(item.cy)) return false;
  if (extended) {
    DWORD id = 0;
    if (!in.dword(id)) return false;
    item.id = static_cast<int>(id);
  } else {
    WORD id = 0;
    if (!in.word(id)) return false;
    // Sign extension makes a stored 0xFFFF the id -1, the same value the extended form gives for
    // 0xFFFFFFFF.
    item.id = static_cast<short>(id);
  }
  WORD classOrdinal = 0, titleOrdinal = 0, extra = 0;
  // The last word is the length in bytes of the creation data, which is stepped over so that the
  // next item starts in the right place.
  if (!in.nameOrOrdinal(item.className, classOrdinal) || !in.nameOrOrdinal(item.text, titleOrdinal) ||
      !in.word(extra) || !in.skip(extra))
    return false;
  // An ordinal outside the table leaves className empty.
  for (const auto& [ordinal, name] : kClasses)
    if (classOrdinal == ordinal) item.className = name;
  item.imageId = titleOrdinal;
  return true;
}

}  // namespace

std::vector<BYTE> dialogTemplateBytes(const DialogTemplate& dialog) {
  Writer out;
  out.word(1);
  out.word(kOrdinal);
  out.dword(0);
  out.dword(dialog.exStyle);
  const bool font = !dialog.fontFace.empty();
  // The flag follows the face name, not the style passed in, because a reader uses it to decide
  // whether a font block follows.
  out.dword(font ? dialog.style | kSetFont : dialog.style & ~kSetFont);
  out.word(static_cast<WORD>(dialog.items.size()));
  // Negative values keep their low 16 bits, so -1 is written as 0xFFFF and Reader::number restores
  // it.
  for (int value : {dialog.x, dialog.y, dialog.cx, dialog.cy}) out.word(static_cast<WORD>(value));
  out.word(0);  // no menu
  out.word(0);  // the dialog class
  out.text(dialog.caption);
  if (font) {
    out.word(dialog.fontPoints);
    out.word(dialog.fontWeight);
    out.word(dialog.fontItalic ? 1 : 0);  // italic, then the character set 0
    out.text(dialog.fontFace);
  }
  for (const DialogItem& item : dialog.items) {
    // Items vary in length because of their texts, so the padding is worked out again before each
    // one.
    out.align();
    out.dword(0);
    out.dword(item.exStyle);
    out.dword(item.style);
    for (int value : {item.x, item.y, item.cx, item.cy}) out.word(static_cast<WORD>(value));
    out.dword(static_cast<DWORD>(item.id));
    WORD ordinal = 0;
    for (const auto& [value, name] : kClasses)
      if (item.className == name) ordinal = value;
    if (ordinal) {
      out.word(kOrdinal);
      out.word(ordinal);
    } else {
      out.text(item.className);
    }
    // An image id replaces the text for the static class only; an item of another class writes its
    // text even if imageId is set.
    if (item.imageId && ordinal == kIconControl) {
      out.word(kOrdinal);
      out.word(item.imageId);
    } else {
      out.text(item.text);
    }
    out.word(0);  // no creation data
  }
  return out.take();
}

std::optional<DialogTemplate> parseDialogTemplate(std::span<const BYTE> bytes) {
  Reader in(bytes);
  DialogTemplate dialog;
  WORD version = 0, signature = 0, count = 0;
  if (!in.word(version) || !in.word(signature)) return std::nullopt;
  // The older form has no signature and begins with its style, so these two words are then the
  // style's halves: 0x0000 and 0x80C8 give 0x80C80000.
  const bool extended = version == 1 && signature == kOrdinal;
  if (extended) {
    DWORD helpId = 0;
    if (!in.dword(helpId) || !in.dword(dialog.exStyle) || !in.dword(dialog.style)) return std::nullopt;
  } else {
    dialog.style = version | static_cast<DWORD>(signature) << 16;
    if (!in.dword(dialog.exStyle)) return std::nullopt;
  }
  // Menu and window class are read only to get past them, since their lengths vary; their values
  // are dropped.
  std::wstring menu, windowClass;
  WORD ordinal = 0;
  if (!in.word(count) || !in.number(dialog.x) || !in.number(dialog.y) || !in.number(dialog.cx) ||
      !in.number(dialog.cy) || !in.nameOrOrdinal(menu, ordinal) || !in.nameOrOrdinal(windowClass, ordinal) ||
      !in.text(dialog.caption))
    return std::nullopt;
  if (dialog.style & kSetFont) {
    WORD points = 0;
    if (!in.word(points)) return std::nullopt;
    dialog.fontPoints = points;
    // The older form has just the point size and the face name; weight, italic and character set
    // are in the extended form.
    if (extended) {
      BYTE italic = 0, charset = 0;
      if (!in.word(dialog.fontWeight) || !in.byte(italic) || !in.byte(charset)) return std::nullopt;
      dialog.fontItalic = italic != 0;
    }
    if (!in.text(dialog.fontFace)) return std::nullopt;
  }
  // The count is not checked up front: an excessive one makes readItem fail when the bytes run
  // out.
  for (WORD i = 0; i < count; ++i) {
    DialogItem item;
    if (!readItem(in, extended, item)) return std::nullopt;
    dialog.items.push_back(std::move(item));
  }
  return dialog;
}

}  // namespace platform
