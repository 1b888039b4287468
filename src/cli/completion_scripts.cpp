// The completion scripts for bash, fish, PowerShell and zsh, and how to
// install each. Every script asks the program for candidates through the
// hidden request command and reads its answer: one candidate a line
// ("value" or "value<TAB>description"), then ":<directive>".
#include "cli/completion_scripts.hpp"

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace zel::cli {

// The scripts, from the files in completion/ beside this one; the build
// compiles them in (cmake/embed_files.cmake).
extern const std::string_view kBashScript;
extern const std::string_view kZshScript;
extern const std::string_view kFishScript;
extern const std::string_view kPowerShellScript;

namespace {

// The help texts of `completion SHELL`. In these and in the scripts, @PROG@
// stands for the program, @FUNC@ for the program as a shell identifier and
// @REQUEST@ for the request command's name.
constexpr std::string_view kBashHelp =
    R"TEXT(Write a bash completion script for @PROG@ to standard output.

The script relies on the bash-completion package. Most Linux systems have
it already; otherwise install it with the system's package manager (for
example "apt install bash-completion" or "brew install bash-completion@2").

To use it in the shell you are in:

  source <(@PROG@ completion bash)

To use it in every new shell, keep it where bash-completion looks for
completions of your own:

  mkdir -p ~/.local/share/bash-completion/completions
  @PROG@ completion bash > ~/.local/share/bash-completion/completions/@PROG@
)TEXT";

constexpr std::string_view kZshHelp =
    R"TEXT(Write a zsh completion script for @PROG@ to standard output.

Completion must be switched on in zsh: ~/.zshrc should run
"autoload -U compinit; compinit".

To use it in the shell you are in:

  source <(@PROG@ completion zsh)

To use it in every new shell, save it as _@PROG@ in a folder that is on
$fpath before compinit runs, for example:

  mkdir -p ~/.zfunc
  @PROG@ completion zsh > ~/.zfunc/_@PROG@

and put "fpath=(~/.zfunc $fpath)" in ~/.zshrc above the compinit line.
)TEXT";

constexpr std::string_view kFishHelp =
    R"TEXT(Write a fish completion script for @PROG@ to standard output.

To use it in the shell you are in:

  @PROG@ completion fish | source

To use it in every new shell, save it where fish looks for completions:

  @PROG@ completion fish > ~/.config/fish/completions/@PROG@.fish
)TEXT";

constexpr std::string_view kPowerShellHelp =
    R"TEXT(Write a PowerShell completion script for @PROG@ to standard output.

To use it in the session you are in:

  @PROG@ completion powershell | Out-String | Invoke-Expression

To use it in every new session, add that line to your PowerShell profile,
the file that $PROFILE names.
)TEXT";

std::string identifier(std::string_view program) {
  std::string id;
  for (char c : program) id += IsAlnumASCII(c) ? c : '_';
  return id;
}

std::string fillTemplate(std::string_view text, std::string_view program,
                         std::string_view request) {
  std::string out;
  while (!text.empty()) {
    size_t at = text.find('@');
    out.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at);
    if (text.starts_with("@PROG@")) {
      out.append(program);
      text.remove_prefix(6);
    } else if (text.starts_with("@FUNC@")) {
      out.append(identifier(program));
      text.remove_prefix(6);
    } else if (text.starts_with("@REQUEST@")) {
      out.append(request);
      text.remove_prefix(9);
    } else {
      out += '@';
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

std::string CompletionScript(std::string_view shell, std::string_view program,
                             std::string_view request) {
  if (shell == "bash") return fillTemplate(kBashScript, program, request);
  if (shell == "zsh") return fillTemplate(kZshScript, program, request);
  if (shell == "fish") return fillTemplate(kFishScript, program, request);
  if (shell == "powershell") return fillTemplate(kPowerShellScript, program, request);
  return "";
}

std::string CompletionHelp(std::string_view shell, std::string_view program) {
  if (shell == "bash") return fillTemplate(kBashHelp, program, "");
  if (shell == "zsh") return fillTemplate(kZshHelp, program, "");
  if (shell == "fish") return fillTemplate(kFishHelp, program, "");
  if (shell == "powershell") return fillTemplate(kPowerShellHelp, program, "");
  return "";
}

}  // namespace zel::cli
