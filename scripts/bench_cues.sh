#!/usr/bin/env bash
# Measures where subtitle cues really are. For each text in bench/texts/ (or
# the files named as arguments), on a fresh zel-dev-server:
#   zel tts -f TEXT -o joined.mp3 --subs joined.srt
# then a sample of the cues, each synthesized alone (zel tts "CUE" -o cue_N.mp3)
# and together with the cue after it (context_N.mp3), is found in joined.mp3
# by cross-correlating 10 ms energy envelopes within 15 s of its subtitle
# start: the cue alone, or where that matches weakly and the pair better, the
# pair (bench/cue_offsets.cpp). One line per text gives the median, 90th
# percentile and max of |subtitle start - where the cue's speech starts| over
# every sampled cue, and the same without the weak matches (below 0.7). The subtitles are zel's own: timed on the pauses of
# each piece's audio (src/article/timing.cpp).
#
#   bash scripts/bench_cues.sh [TEXT...]   CUES=40 cues per text by default;
#                                          CUE_LOG=FILE keeps every cue's offset
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${BENCH_JOBS:-6}" --target zel zel-dev-server cue_offsets >/dev/null

zel=$PWD/build/release/src/zel
server=$PWD/build/release/tools/dev-server/zel-dev-server
measure=$PWD/build/release/bench/cue_offsets
cues=${CUES:-40}
texts=("$@")
[ ${#texts[@]} -gt 0 ] || texts=(bench/texts/*.txt)
work=$(mktemp -d)
# shellcheck source=scripts/dev_server.sh
. scripts/dev_server.sh
cleanup() {
  stop_dev_server
  rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work
log=${CUE_LOG:-$work/offsets.log}
: >"$log"
n=0
for text in "${texts[@]}"; do
  n=$((n + 1))
  name=$(basename "$text" .txt)
  start_dev_server "$work/server.$n"  # a fresh one for each text: the whole balance
  out=$work/$name
  mkdir -p "$out"
  "$zel" --api "$api" tts -f "$text" -o "$out/joined.mp3" --subs "$out/joined.srt" \
    >/dev/null 2>>"$work/zel.log" || { cat "$work/zel.log" >&2; exit 1; }
  # measure SRT DIR NAME: a sample of the cues of SRT, alone, against joined.mp3.
  measure() {
    mkdir -p "$2"
    "$measure" sample "$1" "$cues" >"$2/sample.tsv"
    while IFS=$'\t' read -r index cue next; do
      # A blank first, so that a cue starting with "-" is not read as a flag.
      "$zel" --api "$api" tts " $cue" -o "$2/cue_$index.mp3" >/dev/null 2>>"$work/zel.log" ||
        { cat "$work/zel.log" >&2; exit 1; }
      # The cue and the next one as one text: a longer stretch to find first.
      if [ -n "$next" ]; then
        "$zel" --api "$api" tts " $cue $next" -o "$2/context_$index.mp3" >/dev/null \
          2>>"$work/zel.log" || { cat "$work/zel.log" >&2; exit 1; }
      fi
    done <"$2/sample.tsv"
    "$measure" measure "$out/joined.mp3" "$1" "$2" "$3" 2>>"$log"
  }
  measure "$out/joined.srt" "$out/as-written" "$name"
done
