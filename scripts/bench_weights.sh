#!/usr/bin/env bash
# Measures the aligner's duration model against the dev server's voice: on a
# fresh zel-dev-server, each token of the lists (bench/tokens/*.txt, or the
# files named as arguments) is spoken inside a Chinese carrier sentence, and
# bench/token_weights prints how many of the carrier's syllables it took
# beside what subs::EstimateSyllables makes of it, then the mean error per
# kind of token and per list.
#
#   bash scripts/bench_weights.sh [LIST...]   WEIGHTS_KEEP=DIR keeps the audio
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${BENCH_JOBS:-6}" --target zel zel-dev-server token_weights \
  >/dev/null

zel=$PWD/build/release/src/zel
server=$PWD/build/release/tools/dev-server/zel-dev-server
weights=$PWD/build/release/bench/token_weights
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(bench/tokens/*.txt)
work=$(mktemp -d)
# shellcheck source=scripts/dev_server.sh
. scripts/dev_server.sh
cleanup() {
  stop_dev_server
  rm -rf "$work"
}
trap cleanup EXIT

start_dev_server "$work/server"
export HOME=$work

audio=${WEIGHTS_KEEP:-$work/audio}
mkdir -p "$audio"
"$weights" texts "${lists[@]}" >"$work/texts.tsv"
while IFS=$'\t' read -r name text; do
  # A blank first, so that a text starting with "-" is not read as a flag.
  "$zel" --api "$api" tts " $text" -o "$audio/$name.mp3" >/dev/null 2>>"$work/zel.log" ||
    { cat "$work/zel.log" >&2; exit 1; }
done <"$work/texts.tsv"
"$weights" measure "$audio" "${lists[@]}"
