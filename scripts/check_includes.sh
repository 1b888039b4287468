#!/usr/bin/env bash
# Checks that the includes between the folders of src/ go only the ways that
# docs/ARCHITECTURE.md allows, reading the rule from the document itself so
# that it stays the one place where it is written: a file in src/X/ may
# include from X, from the folder that the sentence "Every folder under
# `src/` may include `F/`" opens to all, and from the folders named in X's
# "Calls" cell of the folder table (words in parentheses and cells such as
# "the OS" name no folder). Each include against it is printed with its file
# and line, and the check fails; so does a file in a folder without a row.
#   bash scripts/check_includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

doc=docs/ARCHITECTURE.md
mapfile -t sources < <(find src -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) | sort)

awk -v doc="$doc" '
function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
function fail(text) { print text > "/dev/stderr"; bad++ }

# The document: the folder table and the sentence naming the shared folder.
FNR == NR {
  if (match($0, /Every folder under `src\/` may include `[a-z0-9_]+\/`/)) {
    shared = substr($0, RSTART, RLENGTH)
    sub(/.*may include `/, "", shared)
    sub(/\/`$/, "", shared)
  }
  if ($0 !~ /^\|/) { callsAt = 0; next }
  n = split($0, cells, "|")
  if (!callsAt) {
    for (i = 2; i < n; i++) if (trim(cells[i]) == "Calls") callsAt = i
    next
  }
  folder = trim(cells[2])
  if (folder !~ /^`src\/[^`]+`$/) next
  gsub(/`/, "", folder)
  sub(/^src\//, "", folder)
  sub(/\/$/, "", folder)
  rows[folder] = 1
  nrows++
  calls = cells[callsAt]
  while (gsub(/\([^()]*\)/, "", calls)) {}
  m = split(calls, names, ",")
  for (i = 1; i <= m; i++) {
    name = trim(names[i])
    if (name !~ /^[a-z0-9_]+$/) continue
    allowed[folder, name] = 1
    named[folder, name] = name
    list[folder] = list[folder] (list[folder] == "" ? "" : ", ") name
  }
  next
}

FNR == 1 {
  if (!checkedDoc) {
    checkedDoc = 1
    if (!nrows) fail(doc ": no folder table with a Calls column")
    if (shared == "") fail(doc ": no sentence \"Every folder under `src/` may include `F/`\"")
    else if (!(shared in rows)) fail(doc ": the shared folder " shared "/ has no row in the table")
    for (key in named) {
      split(key, pair, SUBSEP)
      if (!(pair[2] in rows))
        fail(doc ": src/" pair[1] "/ calls " pair[2] ", which has no row in the table")
    }
    if (bad) { docBroken = 1; exit 1 }
  }
  file = FILENAME
  own = substr(file, 5)                      # after "src/"
  if (own ~ /\//) sub(/\/.*/, "", own)
  if (!(own in rows)) fail(file ": src/" own (own ~ /\./ ? "" : "/") " has no row in the table of " doc)
}

/^[ \t]*#[ \t]*include[ \t]*"/ {
  target = $0
  sub(/^[^"]*"/, "", target)
  sub(/".*/, "", target)
  if (target !~ /\//) next                   # beside the file
  to = target
  sub(/\/.*/, "", to)
  if (!(to in rows) || to == own || to == shared || allowed[own, to]) next
  may = own (own == shared ? "" : ", " shared)
  m = split(own in list ? list[own] : "", names, ", ")
  for (i = 1; i <= m; i++) if (names[i] != shared) may = may ", " names[i]
  fail(file ":" FNR ": #include \"" target "\": " own "/ may include only " may " (" doc ")")
}

END {
  if (docBroken) exit 1
  if (bad) { printf "check_includes: %d against %s\n", bad, doc > "/dev/stderr"; exit 1 }
  printf "check_includes: the includes between src/ folders follow %s\n", doc
}
' "$doc" "${sources[@]}"
