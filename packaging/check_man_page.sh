#!/usr/bin/env bash
# Formats a man page as `man` does, with every groff warning on (w), and fails on any
# warning or when the page comes out empty.
#   check_man_page.sh PAGE
set -euo pipefail
page=$1
warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
if [[ -n $warnings ]]; then
  printf 'man warns about %s:\n%s\n' "$page" "$warnings" >&2
  exit 1
fi
text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT FILES 'EXIT STATUS' EXAMPLES; do
  grep -qx "$heading" <<<"$text" || { echo "no $heading section in $page" >&2; exit 1; }
done
