// A small command tree for the framework's tests: a root with a version and a
// persistent --base flag, `say` with flags of every kind, `status`, a hidden
// `secret`, and a `group` with children but no handler of its own.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/run.hpp"

namespace zel::cli::testing {

struct Tree {
  Command root;
  std::string base;
  double rate = 0;
  std::string file;
  bool verbose = false;
  bool all = false;
  bool quiet = false;
  std::vector<std::string> got;  // the arguments the last handler received
  std::string ran;               // the name of the command whose handler ran
  std::string out, err;
  std::map<std::string, std::string> env;

  Tree() {
    root.use = "app";
    root.summary = "An app";
    root.description = "The app does things.\n\n";
    root.version = "1.2.3";
    root.persistentFlags.push_back(TextFlag("base", 0, &base, "http://x", "base URL"));
    Command& say = root.Add({.use = "say <words>", .summary = "Say the words"});
    say.flags = {FloatFlag("rate", 'r', &rate, 1, "speaking rate"),
                 TextFlag("file", 'f', &file, "", "write to a file"),
                 BoolFlag("verbose", 'V', &verbose, false, "talk more"),
                 BoolFlag("all", 'a', &all, false, "say all")};
    say.run = handler("say");
    Command& status = root.Add({.use = "status", .summary = "Show the status"});
    status.run = handler("status");
    Command& secret = root.Add({.use = "secret", .summary = "Hidden", .hidden = true});
    secret.run = handler("secret");
    Command& group = root.Add({.use = "group", .summary = "A group"});
    Command& member = group.Add({.use = "member", .summary = "A member"});
    member.flags = {BoolFlag("quiet", 'q', &quiet, false, "say nothing")};
    member.run = handler("member");
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  Handler handler(std::string name) {
    return [this, name](const std::vector<std::string>& args) -> Result<> {
      ran = name;
      got = args;
      return {};
    };
  }

  // The framework keeps no time: the clock is left out.
  Io io() {
    return Io{[this](std::string_view t) { out += t; }, [this](std::string_view t) { err += t; },
              [this](const char* name) -> std::optional<std::string> {
                auto it = env.find(name);
                if (it == env.end()) return std::nullopt;
                return it->second;
              },
              nullptr, nullptr};
  }

  Result<> run(const std::vector<std::string>& args) { return Run(root, args, io()); }
};

}  // namespace zel::cli::testing
