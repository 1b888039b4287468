#!/usr/bin/env bash
# Checks that every C++ source under src/, tests/, tools/, bench/ and fuzz/ is
# laid out as .clang-format says: clang-format --dry-run --Werror, which names
# each file and line that `clang-format -i` would change, and fails if any.
#   bash scripts/check_format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(find src tests tools bench fuzz -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -not -path 'fuzz/corpus/*' | sort)
clang-format --dry-run --Werror "${sources[@]}"
echo "check_format: ${#sources[@]} C++ files are laid out as .clang-format says"
