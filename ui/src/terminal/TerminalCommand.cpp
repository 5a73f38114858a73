/*
 * Turns one line of text into a Command. The first word picks the verb, and the verb's branch then
 * reads the rest as a word, which may be quoted, as one closing text, or as both in turn. A null
 * result has two meanings, told apart by `error`: empty for a blank line or a # comment, filled
 * for a line that is rejected. Targets and arguments pass through platform::fromUtf8 on their way
 * into the Command.
 */
#include "ui/TerminalCommand.h"

#include <vector>

#include "platform/Utf.h"

namespace ui {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The next word or quoted string of `rest`, which moves past it.
std::string nextWord(std::string_view& rest) {
  rest = trim(rest);
  std::string word;
  if (!rest.empty() && rest.front() == '"') {
    const std::size_t end = rest.find('"', 1);
    // A quote left open takes everything to the end of the line. In `"Name" x` the closing quote
    // is at 5, so 4 characters are taken and 6 removed, which leaves ` x`.
    word = std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return word;
  }
  std::size_t end = 0;
  while (end < rest.size() && !isSpace(rest[end])) ++end;
  word = std::string(rest.substr(0, end));
  rest.remove_prefix(end);
  return word;
}

// The rest of the line as one text, unquoted when it is quoted whole.
std::string remainder(std::string_view rest) {
  rest = trim(rest);
  // The size test keeps a lone quote as text, since one character cannot both open and close.
  if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') rest = rest.substr(1, rest.size() - 2);
  return std::string(rest);
}

}  // namespace

std::optional<Command> parseCommand(std::string_view line, std::string& error) {
  error.clear();
  std::string_view rest = trim(line);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  const std::string verb = nextWord(rest);
  Command command;
  const auto need = [&](std::string word, const char* what) -> bool {
    if (!word.empty()) return true;
    error = verb + ": " + what + " is missing";
    return false;
  };
  static const std::vector<std::pair<const char*, Command::Verb>> bare = {
      {"next", Command::Verb::Next},     {"back", Command::Verb::Back}, {"finish", Command::Verb::Finish},
      {"cancel", Command::Verb::Cancel}, {"quit", Command::Verb::Quit}};
  // These verbs stand alone: `next 5` is an error, not a plain next.
  for (const auto& [name, value] : bare) {
    if (verb != name) continue;
    if (!trim(rest).empty()) {
      error = verb + " takes nothing more";
      return std::nullopt;
    }
    command.verb = value;
    return command;
  }
  if (verb == "click" || verb == "answer") {
    // The whole rest is the target, so a label with spaces needs no quotes here. For select and
    // type it does, because their target is a single word.
    const std::string target = remainder(rest);
    if (!need(target, verb == "click" ? "the control" : "the button")) return std::nullopt;
    command.verb = verb == "click" ? Command::Verb::Click : Command::Verb::Answer;
    command.target = platform::fromUtf8(target);
    return command;
  }
  if (verb == "select" || verb == "type") {
    const std::string target = nextWord(rest);
    const std::string argument = remainder(rest);
    if (!need(target, "the control")) return std::nullopt;
    // An empty argument is accepted for type but not for select: `type 1001 ""` passes, `select
    // 1001` reports the item as missing.
    if (verb == "select" && !need(argument, "the item")) return std::nullopt;
    command.verb = verb == "select" ? Command::Verb::Select : Command::Verb::Type;
    command.target = platform::fromUtf8(target);
    command.argument = platform::fromUtf8(argument);
    return command;
  }
  if (verb == "wait") {
    const std::string what = nextWord(rest);
    const std::string argument = remainder(rest);
    if (what != "page" && what != "text") {
      error = "wait: say page or text";
      return std::nullopt;
    }
    if (!need(argument, what == "page" ? "the page" : "the text")) return std::nullopt;
    command.verb = what == "page" ? Command::Verb::WaitPage : Command::Verb::WaitText;
    command.argument = platform::fromUtf8(argument);
    return command;
  }
  error = "unknown command \"" + verb + "\"; " + kCommandHelp;
  return std::nullopt;
}

}  // namespace ui
