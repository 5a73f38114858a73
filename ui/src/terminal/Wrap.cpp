/*
 * Fits one line of UTF-8 text to a terminal's width. wrapLine cuts the text into clusters, fills a
 * row with as many as the room holds, then steps back to the last place where a break is allowed:
 * beside a space or a wide character, but not before closing punctuation. Widths are counted in
 * terminal columns, two for a wide character, so byte lengths play no part in the fitting.
 */
#include "terminal/Wrap.h"

#include <vector>

namespace ui {
namespace {

// With less room than this for text, wrapLine gives up and leaves the line whole.
constexpr int kLeastText = 8;

// `bytes` is a view into the text given to clusters(), so that text must outlive the cluster.
struct Cluster {
  std::string_view bytes;  // a character and its combining marks
  int width = 0;
  bool wide = false;
  bool space = false;
  bool closing = false;  // punctuation that stays with what comes before
};

bool within(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

bool combining(char32_t c) {
  return within(c, 0x0300, 0x036F) || within(c, 0x1AB0, 0x1AFF) || within(c, 0x1DC0, 0x1DFF) ||
         within(c, 0x200B, 0x200F) || within(c, 0x20D0, 0x20FF) || within(c, 0x3099, 0x309A) ||
         within(c, 0xFE00, 0xFE0F) || within(c, 0xFE20, 0xFE2F);
}

bool wide(char32_t c) {
  return within(c, 0x1100, 0x115F) || within(c, 0x2E80, 0x303E) || within(c, 0x3041, 0x33FF) ||
         within(c, 0x3400, 0x4DBF) || within(c, 0x4E00, 0x9FFF) || within(c, 0xA000, 0xA4CF) ||
         within(c, 0xAC00, 0xD7A3) || within(c, 0xF900, 0xFAFF) || within(c, 0xFE30, 0xFE4F) ||
         within(c, 0xFF00, 0xFF60) || within(c, 0xFFE0, 0xFFE6) || within(c, 0x1F300, 0x1F64F) ||
         within(c, 0x20000, 0x2FFFD) || within(c, 0x30000, 0x3FFFD);
}

bool closing(char32_t c) {
  for (const char32_t mark : U"、。，．：；？！）」』】〉》・ー")
    if (c == mark) return true;
  return false;
}

// The character at `at` and its length; a broken sequence is one byte.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = static_cast<unsigned char>(text[at]);
  length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
  // Length 0 is a continuation byte with no lead before it. Like a sequence cut off by the end of
  // the text, it counts as one byte, so the loop in clusters() moves on.
  if (length == 0 || at + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  // The shift keeps the lead byte's payload bits: for E3 81 82 the mask is 0x0F, which gives 3,
  // and the next two bytes bring it to 0x3042.
  char32_t c = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

std::vector<Cluster> clusters(std::string_view text) {
  std::vector<Cluster> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 0;
    const char32_t c = decode(text, at, length);
    if (combining(c) && !out.empty()) {
      const auto& last = out.back().bytes;
      // The mark directly follows the cluster in the same text, so the view can simply grow over
      // it; the width stays. A mark at the very start has nothing to join and becomes its own
      // cluster.
      out.back().bytes = std::string_view(last.data(), last.size() + length);
    } else {
      out.push_back({text.substr(at, length), wide(c) ? 2 : 1, wide(c), c == ' ', closing(c)});
    }
    at += length;
  }
  return out;
}

// A line may end before `next` (the one after `before`).
bool breakBetween(const Cluster& before, const Cluster& next) {
  // Comes first, so no break is offered before closing punctuation even after a space or a wide
  // character.
  if (next.closing) return false;
  return before.space || next.space || before.wide || next.wide;
}

}  // namespace

int displayWidth(std::string_view text) {
  int width = 0;
  for (const auto& cluster : clusters(text)) width += cluster.width;
  return width;
}

std::string wrapLine(std::string_view lead, std::string_view indent, std::string_view text, int columns) {
  // Uses the wider of lead and indent, so one room holds for every row.
  const int room = columns - std::max(displayWidth(lead), displayWidth(indent));
  if (columns <= 0 || room < kLeastText || displayWidth(lead) + displayWidth(text) <= columns)
    return std::string(lead) + std::string(text) + "\n";
  const auto parts = clusters(text);
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start < parts.size()) {
    // As many as fit; then back to the last break, if there is one.
    int width = 0;
    // With room 10, "hello world foo" first fills to "hello worl", steps back to the break after
    // the space at 5, and gives "hello", then "world foo".
    std::size_t end = start;
    while (end < parts.size() && width + parts[end].width <= room) width += parts[end++].width;
    if (end < parts.size()) {
      std::size_t cut = end;
      while (cut > start + 1 && !breakBetween(parts[cut - 1], parts[cut])) --cut;
      // With no break in the row, end stays where the room ran out and the word is cut there.
      if (cut > start + 1 || breakBetween(parts[start], parts[start + 1])) end = cut;
      if (end == start) end = start + 1;  // wider than the room: a character a line
    }
    // Spaces around a break are dropped on both sides: here at the row's end, below at the next
    // row's start.
    std::size_t last = end;
    while (last > start && parts[last - 1].space) --last;
    out += first ? lead : indent;
    for (std::size_t i = start; i < last; ++i) out += parts[i].bytes;
    out += '\n';
    first = false;
    start = end;
    while (start < parts.size() && parts[start].space) ++start;
  }
  return out;
}

}  // namespace ui
