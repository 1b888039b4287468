#!/usr/bin/env bash
# Checks the completion scripts in src/cli/completion as their shells read
# them: shellcheck on the bash script, `zsh -n` and `fish -n` on theirs.
# Their @PROG@, @FUNC@ and @REQUEST@ placeholders are filled as zel fills
# them first. (No PowerShell on the build machines: the .ps1 goes unchecked.)
set -euo pipefail
cd "$(dirname "$0")/.."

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
echo "lint_shell: bash, zsh and fish completion scripts are clean"
