// The manual page: the command records laid out with the man macros.
//
// Written here rather than produced by a converter (help2man, pandoc): those
// read help text back or need a markup copy of it, while this walks the same
// records that help renders, so the page cannot drift from the program.
#include "cli/man_page.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "cli/help.hpp"
#include "cli/quote.hpp"

namespace zel::cli {

namespace {

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

size_t indentOf(std::string_view line) { return line.find_first_not_of(" \t"); }

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    lines.push_back(TrimRight(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One input line of roff: a leading '.' would make it a request.
std::string textLine(std::string_view text) {
  std::string line = RoffEscape(text);
  if (line.starts_with('.')) line.insert(0, "\\&");
  return line + "\n";
}

std::string bold(std::string_view text) { return "\\fB" + RoffEscape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + RoffEscape(text) + "\\fR"; }

// A usage line with the command path in bold and the argument placeholders
// in italics; brackets stay, angle brackets go ("<text>" reads as text).
std::string usageMarkup(const Command& command, std::string_view line) {
  std::string path = command.Path();
  std::string out = bold(path);
  std::string_view rest = line.substr(std::min(path.size(), line.size()));
  size_t at = 0;
  while (at < rest.size()) {
    size_t start = rest.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    size_t end = rest.find(' ', start);
    std::string_view word = rest.substr(start, end == std::string_view::npos ? end : end - start);
    at = end == std::string_view::npos ? rest.size() : end;
    size_t open = word.find_first_not_of("[<");
    if (open == std::string_view::npos) open = word.size();
    size_t close = word.find_last_not_of("]>.");
    close = close == std::string_view::npos || close < open ? open : close + 1;
    std::string before(word.substr(0, open)), after(word.substr(close));
    std::erase(before, '<');
    std::erase(after, '>');
    out += " " + RoffEscape(before) + italic(word.substr(open, close - open)) + RoffEscape(after);
  }
  return out + "\n";
}

std::string flagTag(const Flag& flag) {
  std::string tag;
  if (flag.shorthand != 0) tag = bold(std::string("-") + flag.shorthand) + ", ";
  tag += bold("--" + flag.name);
  if (flag.Kind() == FlagKind::kText || flag.Kind() == FlagKind::kTexts)
    tag += " " + italic("string");
  if (flag.Kind() == FlagKind::kFloat) tag += " " + italic("float");
  if (flag.Kind() == FlagKind::kInt) tag += " " + italic("int");
  return tag + "\n";
}

// Flags as a tagged list, sorted by long name, each usage text followed by
// its default as help prints it.
std::string flagList(std::vector<const Flag*> flags) {
  std::ranges::sort(flags, {}, &Flag::name);
  std::string out;
  for (const Flag* flag : flags) {
    std::string usage = flag->usage;
    if (!flag->DefaultIsZero())
      usage += " (default " +
               (flag->Kind() == FlagKind::kText ? Quote(flag->defaultText) : flag->defaultText) +
               ")";
    out += ".TP\n" + flagTag(*flag) + textLine(usage);
  }
  return out;
}

// The children that help lists, and `help`, in byte order of their names.
std::vector<const Command*> shownChildren(const Command& command) {
  std::vector<const Command*> shown;
  for (const auto& child : command.children)
    if (child->IsListed() || child->isHelpCommand) shown.push_back(child.get());
  std::ranges::sort(shown, {}, [](const Command* c) { return c->Name(); });
  return shown;
}

void synopsis(const Command& command, std::string& out) {
  for (const Command* child : shownChildren(command)) {
    if (child->run) out += usageMarkup(*child, UsageLine(*child)) + ".br\n";
    synopsis(*child, out);
  }
}

void commandSections(const Command& command, std::string& out) {
  for (const Command* child : shownChildren(command)) {
    // The path below the root: "tts", "completion bash".
    std::string path = child->Path();
    std::string heading = path.substr(path.find(' ') + 1);
    out += ".SS \"" + RoffEscape(heading) + "\"\n";
    if (child->run) out += usageMarkup(*child, UsageLine(*child)) + ".PP\n";
    out += RoffText(child->description.empty() ? child->summary : child->description);
    if (auto own = child->OwnFlags(); !own.empty()) out += flagList(own);
    commandSections(*child, out);
  }
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':  // a minus, so that options and commands copy as typed
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '"':  // safe inside macro arguments too
        out += "\\(dq";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RoffText(std::string_view text) {
  std::vector<std::string_view> lines = splitLines(TrimRight(text));
  std::string out;
  bool paragraphDue = false;
  for (size_t i = 0; i < lines.size();) {
    if (isBlank(lines[i])) {
      paragraphDue = !out.empty();
      ++i;
      continue;
    }
    if (paragraphDue) out += ".PP\n";
    paragraphDue = false;
    if (indentOf(lines[i]) == 0) {
      std::string line = textLine(lines[i++]);
      // Chinese has no spaces between words: where a line ends or the next
      // begins with such a character, the lines join without a space.
      if (i < lines.size() && !isBlank(lines[i]) && indentOf(lines[i]) == 0 &&
          (static_cast<unsigned char>(lines[i - 1].back()) >= 0x80 ||
           static_cast<unsigned char>(lines[i].front()) >= 0x80))
        line.insert(line.size() - 1, "\\c");
      out += line;
      continue;
    }
    // Indented lines (examples, commands to type) keep their line breaks
    // and their alignment, shifted left by what they have in common.
    size_t end = i, common = std::string_view::npos;
    for (; end < lines.size() && !isBlank(lines[end]) && indentOf(lines[end]) > 0; ++end)
      common = std::min(common, indentOf(lines[end]));
    out += ".RS 4\n.nf\n";
    for (; i < end; ++i) out += textLine(lines[i].substr(common));
    out += ".fi\n.RE\n";
  }
  return out;
}

std::string RenderManPage(const Command& root, const ManPageInfo& info) {
  std::string name = root.Name();
  std::string title = name;
  std::ranges::transform(title, title.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  std::string source = root.version.empty() ? name : name + " " + root.version;
  auto arg = [](std::string_view text) { return "\"" + RoffEscape(text) + "\""; };

  std::string out = ".\\\" -*- coding: UTF-8 -*-\n";
  out += ".\\\" Generated from the command records of " + name + "; do not edit.\n";
  out += ".TH " + arg(title) + " " + arg(info.section) + " " + arg(info.date) + " " + arg(source) +
         " " + arg(info.manual) + "\n";
  // Ragged right: justifying lines of Chinese would only widen the spaces
  // between the few Latin words in them.
  out += ".ad l\n";
  out += ".SH NAME\n" + RoffEscape(name) + " \\- " + RoffEscape(root.summary) + "\n";

  out += ".SH SYNOPSIS\n";
  if (root.HasListedChildren()) out += bold(name) + " [" + italic("command") + "]\n.br\n";
  synopsis(root, out);

  out += ".SH DESCRIPTION\n";
  out += RoffText(root.description.empty() ? root.summary : root.description);

  out += ".SH OPTIONS\n";
  std::string everywhere = bold("-h") + ", " + bold("--help");
  for (const Flag& flag : root.persistentFlags) everywhere += " and " + bold("--" + flag.name);
  out += "Every command accepts " + everywhere + ".\n";
  out += flagList(root.OwnFlags());

  if (root.HasListedChildren()) {
    out += ".SH COMMANDS\n";
    commandSections(root, out);
  }
  out += info.extraSections;
  if (!out.ends_with('\n')) out += '\n';
  return out;
}

}  // namespace zel::cli
