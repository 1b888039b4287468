#!/usr/bin/env bash
# Checks that the includes between zel's folders go only the ways that
# docs/ARCHITECTURE.md allows, reading the rule from the document itself so
# that it stays the one place where it is written. Every file under src/ and
# tools/ belongs to the row of the folder table whose folder (or file) holds
# it; it may include from its own folder, from the folders named in its
# row's "Calls" cell (words in parentheses and cells such as "the OS" or
# "nothing of zel" name no folder) and, in src/, from the folder that the
# sentence "Every folder under `src/` may include `F/`" opens to all. An
# include names a folder of src/ by its first part ("http/http.hpp"). Each
# include against the table is printed with its file and line, and the check
# fails; so does a file without a row.
#   bash scripts/check_includes.sh
set -euo pipefail
cd "$(dirname "$0")/.."

doc=docs/ARCHITECTURE.md
mapfile -t sources < <(find src tools -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.in' \) | sort)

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
  if (folder !~ /^`(src|tools)\/[^`]+`$/) next
  gsub(/`/, "", folder)
  sub(/\/$/, "", folder)
  rows[folder] = 1
  nrows++
  if (folder ~ /^src\/[^\/.]+$/) srcFolders[substr(folder, 5)] = 1
  calls = cells[callsAt]
  while (gsub(/\([^()]*\)/, "", calls)) {}
  gsub(/;/, ",", calls)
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
    else if (!(shared in srcFolders)) fail(doc ": the shared folder " shared "/ has no row in the table")
    for (key in named) {
      split(key, pair, SUBSEP)
      if (!(pair[2] in srcFolders))
        fail(doc ": " pair[1] "/ calls " pair[2] ", which has no row in the table")
    }
    if (bad) { docBroken = 1; exit 1 }
  }
  file = FILENAME
  # The row: the longest folder (or file) of the table that holds the file.
  own = ""
  for (row in rows)
    if ((file == row || index(file, row "/") == 1) && length(row) > length(own)) own = row
  if (own == "") {
    fail(file ": no row of the table of " doc " holds it")
    nextfile
  }
  ownSrc = own ~ /^src\/[^\/.]+$/ ? substr(own, 5) : ""
}

/^[ \t]*#[ \t]*include[ \t]*"/ {
  target = $0
  sub(/^[^"]*"/, "", target)
  sub(/".*/, "", target)
  if (target !~ /\//) next                   # beside the file
  to = target
  sub(/\/.*/, "", to)
  if (!(to in srcFolders) || allowed[own, to]) next
  if (own ~ /^src\// && (to == ownSrc || to == shared)) next
  may = ownSrc != "" ? ownSrc : ""
  if (own ~ /^src\// && ownSrc != shared) may = may (may == "" ? "" : ", ") shared
  m = split(own in list ? list[own] : "", names, ", ")
  for (i = 1; i <= m; i++)
    if (names[i] != shared || own !~ /^src\//) may = may (may == "" ? "" : ", ") names[i]
  fail(file ":" FNR ": #include \"" target "\": " own "/ may include " (may == "" ? "nothing of src/" : "only " may) " (" doc ")")
}

END {
  if (docBroken) exit 1
  if (bad) { printf "check_includes: %d against %s\n", bad, doc > "/dev/stderr"; exit 1 }
  printf "check_includes: the includes of src/ and tools/ follow %s\n", doc
}
' "$doc" "${sources[@]}"
