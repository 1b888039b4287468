#!/usr/bin/env bash
# Every test of zel, in stages: setup (scripts/setup.sh), then check
# (scripts/check.sh: shell lint, includes, format, the dev build and its
# tests), fuzz (the fuzz targets, each for a fixed number of inputs),
# asan (the tests again under AddressSanitizer and UBSan), package (the Debian
# package test; root or sudo) and windows (zel.exe under Wine). Each stage
# keeps its output in build/ci-logs/<stage>.log and has a time limit; every
# stage runs even when one before it failed, but none when setup fails. One
# summary line per stage at the end (name, passed or FAILED, seconds), then
# the tail of each failed stage's log; the exit status is 1 if any failed.
# CI runs this (.ci/run).
#   bash scripts/test.sh                 setup and every stage
#   bash scripts/test.sh asan windows    setup and only these
# shellcheck disable=SC2317 # the stage_ functions run by name, through bash -c
set -euo pipefail
cd "$(dirname "$0")/.."

all=(check fuzz asan package windows)
logs=build/ci-logs

# Each stage is a function stage_<name>, run in a bash of its own within
# limit[<name>] seconds.
jobs=${JOBS:-$(nproc)}
declare -A limit=([setup]=1800 [check]=1200 [fuzz]=1500 [asan]=1800 [package]=1500 [windows]=1800)
stage_setup() { bash scripts/setup.sh; }
stage_check() { JOBS=$jobs bash scripts/check.sh; }
# The same mutations in the same order on every run: the fuzz stage fails
# only for an input that a run before it would have found too. 200000 inputs
# take 7 to 45 s a target on one core; FUZZ_SECONDS is there only as a bound.
stage_fuzz() {
  FUZZ_RUNS=${FUZZ_RUNS:-200000} FUZZ_SECONDS=${FUZZ_SECONDS:-180} \
    bash scripts/fuzz.sh
}
stage_asan() {
  cmake --preset asan
  cmake --build --preset asan -j "$jobs"
  ctest --preset asan
}
stage_package() { bash scripts/test_package.sh; }
# test_windows.sh runs the dev build's end-to-end programs against zel.exe.
stage_windows() {
  cmake --preset dev
  cmake --build --preset dev -j "$jobs"
  bash scripts/test_windows.sh
}
export jobs
export -f "${all[@]/#/stage_}" stage_setup

stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=("${all[@]}")
for s in "${stages[@]}"; do
  if [ -z "${limit[$s]:-}" ] || [ "$s" = setup ]; then
    echo "test.sh: no stage \"$s\" (stages: ${all[*]})" >&2
    exit 2
  fi
done

mkdir -p "$logs"
summary=()
failed=()

# Runs one stage with its output in its log; records its summary line.
run_stage() {
  local stage=$1 log=$logs/$1.log start status=0 result=passed why=""
  echo "== $stage: running (log: $log)"
  start=$SECONDS
  timeout --kill-after=60 "${limit[$stage]}" bash -c "set -euo pipefail; stage_$stage" \
    >"$log" 2>&1 </dev/null || status=$?
  local took=$((SECONDS - start))
  case $status in
    0) ;;
    124 | 137) result=FAILED why="(over its limit of ${limit[$stage]} s)" ;;
    *) result=FAILED why="(exit status $status)" ;;
  esac
  summary+=("$(printf '%-8s %-6s %5d s %s' "$stage" "$result" "$took" "$why")")
  echo "== $stage: $result after $took s $why"
  [ "$status" = 0 ] || failed+=("$stage")
}

report() {
  local s
  for s in "${failed[@]}"; do
    echo
    echo "== the last 60 lines of $logs/$s.log"
    tail -n 60 "$logs/$s.log"
  done
  echo
  echo "== stages (logs in $logs/)"
  printf '%s\n' "${summary[@]}" | tee "$logs/summary.txt"
}

# The whole run is one function, read in full before it starts, so that
# editing this file while it runs changes nothing in that run.
main() {
  run_stage setup
  if [ ${#failed[@]} -gt 0 ]; then
    echo "== setup failed: no stage runs"
    report
    exit 1
  fi
  for s in "${stages[@]}"; do
    run_stage "$s"
  done
  report
  [ ${#failed[@]} -eq 0 ]
}

main; exit
