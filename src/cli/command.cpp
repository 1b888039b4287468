// Command and flag records: building the tree, looking up flags, validators.
#include "cli/command.hpp"

#include "cli/quote.hpp"
#include "cli/values.hpp"

namespace zel::cli {

// Writes through the pointer in `bound`, which is why a const Flag can change a value. Kind() is
// the variant's index, so each case's std::get matches only while FlagKind keeps the order of the
// variant's types. A value that fails to parse returns its error before the assignment, so the
// variable keeps what it held.
Result<> Flag::Set(std::string_view value) const {
  switch (Kind()) {
    case FlagKind::kText:
      *std::get<std::string*>(bound) = std::string(value);
      return {};
    case FlagKind::kFloat: {
      ZEL_TRY_ASSIGN(auto number, ParseFloat(value));
      *std::get<double*>(bound) = number;
      return {};
    }
    case FlagKind::kBool: {
      ZEL_TRY_ASSIGN(auto b, ParseBool(value));
      *std::get<bool*>(bound) = b;
      return {};
    }
    case FlagKind::kInt: {
      ZEL_TRY_ASSIGN(auto number, ParseInt(value));
      *std::get<std::int64_t*>(bound) = number;
      return {};
    }
    case FlagKind::kTexts:
      // Appends where the other kinds overwrite: setting "a" and then "b" leaves both in the list,
      // while a text flag would hold just "b".
      std::get<std::vector<std::string>*>(bound)->emplace_back(value);
      return {};
  }
  return {};
}

std::string Flag::DisplayName() const {
  if (shorthand != 0) return std::string("-") + shorthand + ", --" + name;
  return "--" + name;
}

// Compares the printed default, not the number, so it depends on the exact spellings that the
// factories put in `defaultText`.
bool Flag::DefaultIsZero() const {
  switch (Kind()) {
    case FlagKind::kText:
      return defaultText.empty();
    case FlagKind::kFloat:
      return defaultText == "0" || defaultText == "-0";
    case FlagKind::kBool:
      return defaultText == "false";
    case FlagKind::kInt:
      return defaultText == "0";
    case FlagKind::kTexts:
      return true;
  }
  return true;
}

Flag TextFlag(std::string name, char shorthand, std::string* bound, std::string def,
              std::string usage) {
  *bound = def;
  // `def` was copied into the bound variable first, since the move here may leave it empty.
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .usage = std::move(usage),
              .defaultText = std::move(def),
              .bound = bound,
              .complete = {}};
}

Flag FloatFlag(std::string name, char shorthand, double* bound, double def, std::string usage) {
  *bound = def;
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .usage = std::move(usage),
              .defaultText = FormatFloat(def),
              .bound = bound,
              .complete = {}};
}

Flag IntFlag(std::string name, char shorthand, std::int64_t* bound, std::int64_t def,
             std::string usage) {
  *bound = def;
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .usage = std::move(usage),
              .defaultText = std::to_string(def),
              .bound = bound,
              .complete = {}};
}

Flag TextsFlag(std::string name, char shorthand, std::vector<std::string>* bound,
               std::string usage) {
  // Drops whatever the caller's list held, so that it ends up with nothing but values given
  // through Set.
  bound->clear();
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .usage = std::move(usage),
              .defaultText = "",
              .bound = bound,
              .complete = {}};
}

Flag BoolFlag(std::string name, char shorthand, bool* bound, bool def, std::string usage) {
  *bound = def;
  return Flag{.name = std::move(name),
              .shorthand = shorthand,
              .usage = std::move(usage),
              .defaultText = def ? "true" : "false",
              .bound = bound,
              .complete = {}};
}

Command& Command::Add(Command child) {
  auto owned = std::make_unique<Command>(std::move(child));
  owned->parent = this;
  // The record moved: its own children must point at its new place.
  for (auto& grandchild : owned->children) grandchild->parent = owned.get();
  // Children are held by pointer, so the reference returned below and the children's `parent`
  // pointers survive growth of this vector.
  children.push_back(std::move(owned));
  return *children.back();
}

// With no space in `use`, find gives npos and substr keeps the whole text: "tts <text>" and "tts"
// both give "tts".
std::string Command::Name() const { return use.substr(0, use.find(' ')); }

std::string Command::Path() const {
  if (parent == nullptr) return Name();
  return parent->Path() + " " + Name();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent != nullptr) c = c->parent;
  return *c;
}

// Children are tried in the order added, each by name and then by aliases, so an earlier child's
// alias wins over a later child's name.
Command* Command::Child(std::string_view word) const {
  for (const auto& child : children) {
    if (child->Name() == word) return child.get();
    for (const auto& alias : child->aliases)
      if (alias == word) return child.get();
  }
  return nullptr;
}

// Recurses with HasListedChildren: a group that runs nothing itself is listed once some descendant
// makes it so, and drops out when all its children are hidden.
bool Command::IsListed() const {
  if (hidden || isHelpCommand) return false;
  return static_cast<bool>(run) || HasListedChildren();
}

bool Command::HasListedChildren() const {
  for (const auto& child : children)
    if (child->IsListed()) return true;
  return false;
}

// The nearest definition wins: a command's own flag hides an ancestor's persistent flag of the
// same name. Plain `flags` count only for the command asked, so a parent's are not seen from its
// children.
const Flag* Command::FindFlag(std::string_view name) const {
  for (const Command* c = this; c != nullptr; c = c->parent) {
    if (c == this)
      for (const Flag& f : flags)
        if (f.name == name) return &f;
    for (const Flag& f : c->persistentFlags)
      if (f.name == name) return &f;
  }
  return nullptr;
}

const Flag* Command::FindShorthand(std::string_view character) const {
  // One byte exactly: an empty text or a multi-byte UTF-8 character matches no flag.
  if (character.size() != 1) return nullptr;
  char ch = character.front();
  for (const Command* c = this; c != nullptr; c = c->parent) {
    if (c == this)
      for (const Flag& f : flags)
        if (f.shorthand == ch) return &f;
    for (const Flag& f : c->persistentFlags)
      if (f.shorthand == ch) return &f;
  }
  return nullptr;
}

// The pointers lead into the flag vectors, so adding a flag to the command afterwards can leave
// them dangling.
std::vector<const Flag*> Command::OwnFlags() const {
  std::vector<const Flag*> own;
  for (const Flag& f : flags) own.push_back(&f);
  for (const Flag& f : persistentFlags) own.push_back(&f);
  return own;
}

// Walks from the parent upwards, nearest ancestor first. Comparing addresses rather than names
// drops a flag that this command or a nearer ancestor redefines.
std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> inherited;
  for (const Command* c = parent; c != nullptr; c = c->parent)
    for (const Flag& f : c->persistentFlags)
      if (FindFlag(f.name) == &f) inherited.push_back(&f);  // skip shadowed names
  return inherited;
}

// Call this once the command is at its final address, because the flags point at its own
// `helpRequested` and `versionRequested`; Add moves the record and does not rebind them. Being
// appended last, they yield a shorthand to the command's own flags: with an earlier 'h' in
// `flags`, FindShorthand returns that one and help stays reachable as --help.
void Command::AttachHelpFlags() {
  auto has = [&](std::string_view name) {
    for (const Flag& f : flags)
      if (f.name == name) return true;
    return false;
  };
  if (!has("help"))
    flags.push_back(BoolFlag("help", 'h', &helpRequested, false, "help for " + Name()));
  if (!version.empty() && !has("version"))
    flags.push_back(BoolFlag("version", 'v', &versionRequested, false, "version for " + Name()));
}

Validator ExactArgs(int n) {
  return [n](const std::vector<std::string>& args) -> Result<> {
    if (static_cast<int>(args.size()) != n)
      return Fail("accepts " + std::to_string(n) + " arg(s), received " +
                  std::to_string(args.size()));
    return {};
  };
}

Validator MinimumArgs(int n) {
  return [n](const std::vector<std::string>& args) -> Result<> {
    // The cast keeps the comparison signed; against an unsigned size, a negative `n` would turn
    // into a huge minimum.
    if (static_cast<int>(args.size()) < n)
      return Fail("requires at least " + std::to_string(n) + " arg(s), only received " +
                  std::to_string(args.size()));
    return {};
  };
}

Validator NoArgs(std::string path) {
  // The closure owns its copy of the path, so the validator can outlive the caller's string.
  return [path = std::move(path)](const std::vector<std::string>& args) -> Result<> {
    if (!args.empty()) return Fail("unknown command " + Quote(args[0]) + " for " + Quote(path));
    return {};
  };
}

}  // namespace zel::cli
