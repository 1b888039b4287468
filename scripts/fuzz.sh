#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for FUZZ_SECONDS seconds (60 by
# default) from its corpus in fuzz/corpus/<target>/. Inputs the fuzzer finds
# go to build/fuzz/<target>.found, never into the repository; a crash fails
# the run and leaves its input in build/fuzz/.
#   scripts/fuzz.sh              build and run every target
#   scripts/fuzz.sh json head    only these
#   FUZZ_SECONDS=0 scripts/fuzz.sh   build, and run each corpus once
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
out=build/fuzz
mkdir -p build/fuzz-include

# clang before 16 cannot pick among libstdc++ 12's constrained destructors
# of std::expected; a copy with the non-trivial destructors alone serves it
# (the fuzz preset puts build/fuzz-include first on the include path).
sed -e 's/^#if __cplusplus > 202002L && __cpp_concepts >= 202002L$/#if __cplusplus > 202002L/' \
    -e '/constexpr ~expected() = default;/d' \
    -e '/^ *requires (!is_trivially_destructible_v<_Tp>)$/{N;d}' \
    -e 's/constexpr ~expected() requires (!is_trivially_destructible_v<_Er>)/constexpr ~expected()/' \
    /usr/include/c++/12/expected >build/fuzz-include/expected

targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(json head config cli mp3 split)

echo "== fuzz: building ${targets[*]}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null

for t in "${targets[@]}"; do
  found="$out/$t.found"
  mkdir -p "$found"
  echo "== fuzz $t: running ${seconds}s"
  run=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
       -artifact_prefix="$out/$t-" -print_final_stats=1)
  [ "$seconds" -eq 0 ] && run=(-runs=0 -artifact_prefix="$out/$t-")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz/${t}_fuzz" "${run[@]}" "$found" "fuzz/corpus/$t" 2>"$out/$t.log" || {
    tail -n 60 "$out/$t.log"
    echo "fuzz $t: failed; the input is in $out/$t-*" >&2
    exit 1
  }
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::new_units_added)' "$out/$t.log" || true
done
