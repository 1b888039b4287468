#!/usr/bin/env bash
# Checks the project's shell code: every shell script in the tree outside
# build/ and .ci/ (scripts/, packaging/, the tests' stand-in programs) and
# the bash completion script go through shellcheck; the zsh and fish
# completion scripts through `zsh -n` and `fish -n`. The completion scripts'
# @PROG@, @FUNC@ and @REQUEST@ placeholders are filled as zel fills them
# first. (No PowerShell on the build machines: the .ps1 goes unchecked.)
set -euo pipefail
cd "$(dirname "$0")/.."

# Every *.sh, and every file without a dot in its name whose first line runs bash or sh.
mapfile -t scripts < <(
  find . \( -path ./build -o -path ./.git -o -path ./.ci \) -prune -o -type f \( -name '*.sh' -o ! -name '*.*' \) -print |
    while read -r f; do
      case $f in
        *.sh) echo "$f" ;;
        *) head -n 1 "$f" | grep -Eq '^#!(/usr/bin/env |/bin/|/usr/bin/)(ba)?sh( |$)' && echo "$f" ;;
      esac
    done | sort)
shellcheck "${scripts[@]}"

dir=src/cli/completion
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fill() {
  sed -e 's/@PROG@/zel/g' -e 's/@FUNC@/zel/g' -e 's/@REQUEST@/__complete/g' "$dir/$1" >"$tmp/$1"
}

for script in completion.bash completion.zsh completion.fish; do fill "$script"; done
shellcheck --shell=bash "$tmp/completion.bash"
zsh -n "$tmp/completion.zsh"
fish -n "$tmp/completion.fish"
echo "lint_shell: ${#scripts[@]} shell scripts and the bash, zsh and fish completion scripts are clean"
