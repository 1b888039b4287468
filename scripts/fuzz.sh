#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang 19, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS seconds (60 by
# default) from its corpus in fuzz/corpus/<target>/. Inputs the fuzzer finds
# go to build/fuzz/<target>.found, never into the repository; a crash fails
# the run and leaves its input in build/fuzz/. (clang 19 is the first of
# Debian 12's clangs that compiles g++ 12's <expected>, which needs
# __cpp_concepts 202002L; scripts/setup.sh installs it.)
#   scripts/fuzz.sh              build and run every target
#   scripts/fuzz.sh json head    only these
#   FUZZ_SECONDS=0 scripts/fuzz.sh   build, and run each corpus once
# FUZZ_RUNS stops each target after that many inputs (FUZZ_SECONDS still
# bounds it), so that a run takes a known share of the CI stage.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
out=build/fuzz

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(json head config cli mp3 split book)

echo "== fuzz: building ${targets[*]}"
# Configured afresh each time: a build folder left by an earlier compiler
# would otherwise drop the preset's settings along with its old cache.
cmake --preset fuzz --fresh >/dev/null
cmake --build --preset fuzz -j "${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}" >/dev/null

for t in "${targets[@]}"; do
  found="$out/$t.found"
  mkdir -p "$found"
  echo "== fuzz $t: running ${seconds}s${FUZZ_RUNS:+ or $FUZZ_RUNS inputs}"
  run=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
       -artifact_prefix="$out/$t-" -print_final_stats=1)
  [ -n "${FUZZ_RUNS:-}" ] && run+=(-runs="$FUZZ_RUNS")
  [ "$seconds" -eq 0 ] && run=(-runs=0 -artifact_prefix="$out/$t-")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/${t}_fuzz" "${run[@]}" "$found" "fuzz/corpus/$t" 2>"$out/$t.log" || {
    tail -n 60 "$out/$t.log"
    echo "fuzz $t: failed; the input is in $out/$t-*" >&2
    exit 1
  }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)' "$out/$t.log" || true
done
