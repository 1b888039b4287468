// The completion scripts for bash, fish, PowerShell and zsh, and how to
// install each. Every script asks the program for candidates through the
// hidden request command and reads its answer: one candidate a line
// ("value" or "value<TAB>description"), then ":<directive>".
#include <string>
#include <string_view>

#include "cli/completion.hpp"

namespace zel::cli {

namespace {

// @PROG@: the program; @FUNC@: the program as a shell identifier;
// @REQUEST@: the request command's name.
constexpr std::string_view kBash = R"SCRIPT(# bash completion for @PROG@
#
# Needs the bash-completion package. To use it in this shell:
#   source <(@PROG@ completion bash)

_@FUNC@() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        # Keep "--flag=value" and "a:b" together as one word.
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local -a answer
    mapfile -t answer < <(@PROG@ @REQUEST@ "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    (( ${#answer[@]} > 0 )) || return 0
    local last=${answer[${#answer[@]}-1]}
    [[ $last == :* ]] || return 0
    local directive=${last#:}
    unset 'answer[${#answer[@]}-1]'
    (( directive & 1 )) && return 0
    (( directive & 2 )) && compopt -o nospace 2>/dev/null

    # Readline replaces only the text after the last '=' or ':' at which it
    # breaks words; what stands before it is dropped from the candidates.
    local breaks='' prefix=''
    [[ $COMP_WORDBREAKS == *=* ]] && breaks+='='
    [[ $COMP_WORDBREAKS == *:* ]] && breaks+=':'
    if [[ -n $breaks && $cur == *["$breaks"]* ]]; then
        prefix=${cur%"${cur##*["$breaks"]}"}
    fi

    local -a values=()
    local line value width=0
    for line in "${answer[@]}"; do
        value=${line%%$'\t'*}
        value=${value#"$prefix"}
        # Inserted as typed: a candidate with characters the shell would
        # split or expand is quoted.
        if [[ $value == *[[:space:]\'\"\\\$\`\(\)\<\>\&\;\|\*\?\[\]\{\}\~\#\!]* ]]; then
            printf -v value '%q' "$value"
        fi
        values+=("$value")
        (( ${#value} > width )) && width=${#value}
    done

    if (( ${#values[@]} == 0 )); then
        if (( (directive & 4) == 0 )); then
            cur=${cur#"$prefix"}
            if declare -F _filedir >/dev/null 2>&1; then
                _filedir
            else
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
        fi
        return 0
    fi

    # Several candidates: list each with its description. Bash then shows
    # the list and inserts only what all of them begin with.
    if (( ${#values[@]} > 1 )); then
        local i pad
        for i in "${!answer[@]}"; do
            line=${answer[i]}
            [[ $line == *$'\t'* ]] || continue
            printf -v pad '%*s' $(( width - ${#values[i]} )) ''
            values[i]="${values[i]}$pad  (${line#*$'\t'})"
        done
    fi
    COMPREPLY=("${values[@]}")
}

complete -F _@FUNC@ @PROG@
)SCRIPT";

constexpr std::string_view kZsh = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# To use it in this shell, after compinit: source <(@PROG@ completion zsh)

_@FUNC@() {
    local -a args answer described
    local out line value directive
    # The words before the cursor, unquoted, without the program name.
    args=("${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}")
    out=$(@PROG@ @REQUEST@ "${args[@]}" 2>/dev/null) || return 1
    answer=("${(@f)out}")
    [[ ${answer[-1]} == :* ]] || return 1
    directive=${answer[-1]#:}
    answer=("${(@)answer[1,-2]}")
    (( directive & 1 )) && return 1

    for line in "${answer[@]}"; do
        [[ -n $line ]] || continue
        value=${line%%$'\t'*}
        value=${value//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            described+=("$value:${line#*$'\t'}")
        else
            described+=("$value")
        fi
    done

    if (( ${#described} )); then
        if (( directive & 2 )); then
            _describe -t values '@PROG@' described -S ''
        else
            _describe -t values '@PROG@' described
        fi
    elif (( (directive & 4) == 0 )); then
        [[ $PREFIX == -*=* ]] && compset -P '*='
        _files
    else
        return 1
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)SCRIPT";

constexpr std::string_view kFish = R"SCRIPT(# fish completion for @PROG@
#
# To use it in this shell: @PROG@ completion fish | source

function __@FUNC@_complete
    set -l words (commandline -opc)
    set -e words[1]
    set -l current (commandline -ct)
    set -l answer (@PROG@ @REQUEST@ $words "$current" 2>/dev/null)
    or return
    string match -q -- ':*' "$answer[-1]"; or return
    set -l directive (string sub -s 2 -- $answer[-1])
    set -e answer[-1]
    test (math "bitand($directive, 1)") -eq 0; or return
    if set -q answer[1]
        printf '%s\n' $answer
    else if test (math "bitand($directive, 4)") -eq 0
        # Paths, keeping a leading "--flag=" in front of them.
        set -l prefix (string match -r -- '^-[^=]*=' "$current")
        set -l path (string replace -r -- '^-[^=]*=' '' "$current")
        for p in (__fish_complete_path "$path")
            printf '%s%s\n' "$prefix" $p
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

constexpr std::string_view kPowerShell = R"SCRIPT(# powershell completion for @PROG@
#
# To use it in this session: @PROG@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor without the program name; the last one is
    # the word being completed, empty after a space.
    $words = @()
    foreach ($element in $CommandAst.CommandElements) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    $words = @($words | Select-Object -Skip 1)
    if ($WordToComplete -eq '') {
        $words += ''
    } elseif ($words.Count -gt 0) {
        $words[$words.Count - 1] = $WordToComplete
    }
    # Before PowerShell 7.3 an empty argument is dropped unless written as "".
    $version = $PSVersionTable.PSVersion
    $legacy = $version.Major -lt 7 -or ($version.Major -eq 7 -and $version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($legacy) {
        $words = @($words | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $answer = @(& '@PROG@' '@REQUEST@' @words 2>$null)
    if ($answer.Count -eq 0) { return }
    $last = [string]$answer[$answer.Count - 1]
    if (-not $last.StartsWith(':')) { return }
    $directive = [int]$last.Substring(1)
    $candidates = @($answer | Select-Object -First ($answer.Count - 1))
    if ($directive -band 1) { return '' }

    if ($candidates.Count -eq 0) {
        # Left without an answer, PowerShell completes file names; an empty
        # answer keeps it from doing so.
        if ($directive -band 4) { return '' }
        return
    }
    foreach ($line in $candidates) {
        $parts = ([string]$line) -split "`t", 2
        $value = $parts[0]
        $description = if ($parts.Count -gt 1) { $parts[1] } else { $value }
        [System.Management.Automation.CompletionResult]::new($value, $value, 'ParameterValue', $description)
    }
}
)SCRIPT";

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
  for (char c : program) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id += plain ? c : '_';
  }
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
  if (shell == "bash") return fillTemplate(kBash, program, request);
  if (shell == "zsh") return fillTemplate(kZsh, program, request);
  if (shell == "fish") return fillTemplate(kFish, program, request);
  if (shell == "powershell") return fillTemplate(kPowerShell, program, request);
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
