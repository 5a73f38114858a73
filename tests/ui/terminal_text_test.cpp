// The terminal's text as a person sees and types it: lines fitted to the
// terminal's width, and the line being typed with its editing keys.
#include <gtest/gtest.h>

#include <string>

#include "terminal/LineEditor.h"
#include "terminal/Wrap.h"

namespace {

// Tables of cases check the two text pieces of the terminal: wrapLine, which breaks a text into
// rows, and LineEditor, which builds the typed line from single bytes. Widths are counted in
// terminal columns, so neither bytes nor characters will do as a measure. In a wrap case `lead`
// opens the first row and `indent` the rows after it, and both use up columns.
struct WrapCase {
  const char* name;
  const char* lead;
  const char* indent;
  const char* text;
  int columns;
  const char* wrapped;
};

TEST(TerminalText, LinesBreakWhereAPersonReadsThem) {
  // In the case with five words the lead takes 7 of 20 columns and "one two three" exactly the
  // other 13, so "four" starts the next row. A width of 0 means no wrapping.
  const WrapCase cases[] = {
      {"fits", "  1  ", "     ", "two words", 20, "  1  two words\n"},
      {"whole without a width", "", "  ", "a line longer than any terminal", 0,
       "a line longer than any terminal\n"},
      {"at spaces, under the text", "  1  | ", "     | ", "one two three four five", 20,
       "  1  | one two three\n     | four five\n"},
      {"a word longer than the room is cut", "", "", "abcdefghijklmnopqrstuvwxyz", 10,
       "abcdefghij\nklmnopqrst\nuvwxyz\n"},
      // Two columns each: five fit in ten; a wide one never straddles the edge.
      {"between wide characters", "", "", "日本語のテキストです", 11, "日本語のテ\nキストです\n"},
      {"no break before closing punctuation", "", "", "あいうえお。かき", 10, "あいうえ\nお。かき\n"},
      {"mixed, at the space before a Latin word", "", "", "ドライブ Quillbase を", 12,
       "ドライブ\nQuillbase を\n"},
      {"a combining mark stays with its letter", "", "", "abcdefghe\xCC\x81z", 10, "abcdefghe\xCC\x81z\n"},
      {"too narrow to fit keeps it whole", "    1000  ", "", "some text here", 12, "    1000  some text here\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::wrapLine(c.lead, c.indent, c.text, c.columns), c.wrapped) << c.name;
  // Six letters, a space and two characters of two columns each: 6 + 1 + 4 = 11.
  EXPECT_EQ(ui::displayWidth("Straße 日本"), 11);
}

TEST(TerminalText, TheTypedLineFollowsTheEditingKeys) {
  // In the second case DEL removes both bytes of the "ü", then the two backspaces take "u" and
  // "r", leaving "G" for the new "ü". The literal after \x15 is split because the "b" of "back"
  // would otherwise be read as a hex digit.
  const struct {
    const char* name;
    std::string keys;
    std::string line;  // what Enter hands on
  } cases[] = {
      {"plain", "next", "next"},
      {"backspace takes a whole character", "type 1006 Gr\xC3\xBC\x7F" "u\x08\x08\xC3\xBC", "type 1006 G\xC3\xBC"},
      {"Ctrl-U takes the line", "cancel\x15" "back", "back"},
      {"arrows and other control keys are dropped", "ne\x1b[D\x1b[Ax\x01t", "next"},
      {"backspace on nothing", "\x7f\x7fnext", "next"},
  };
  for (const auto& c : cases) {
    ui::LineEditor editor(64);
    // Bytes go in one at a time, and nothing is handed back before Enter.
    for (const char key : c.keys) EXPECT_FALSE(editor.take(key)) << c.name;
    EXPECT_EQ(editor.line(), c.line) << c.name;
    EXPECT_EQ(editor.take('\r'), c.line) << c.name;
    EXPECT_EQ(editor.line(), "") << c.name;
  }
  // Past its bound the editor drops further input but keeps the line, which Enter still hands on.
  ui::LineEditor bounded(4);
  for (const char key : std::string("abcdef")) bounded.take(key);
  EXPECT_EQ(bounded.take('\n'), "abcd");
}

}  // namespace
