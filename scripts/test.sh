#!/usr/bin/env bash
# Installs the dependencies, checks the shell scripts, the includes between
# src/ folders (against docs/ARCHITECTURE.md) and the C++ layout (clang-format;
# ZEL_CHECK_FORMAT=0 skips it), builds zel with warnings as errors and runs every
# test; then runs the fuzz targets for a bounded time (FUZZ_SECONDS each, 60 by
# default), the whole test suite once more under AddressSanitizer and UBSan, the
# Debian package test, and the Windows build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
bash scripts/lint_shell.sh     # every shell script through shellcheck; zsh -n, fish -n on theirs
bash scripts/check_includes.sh # the includes between src/ folders follow docs/ARCHITECTURE.md
if [ "${ZEL_CHECK_FORMAT:-1}" != 0 ]; then
  bash scripts/check_format.sh # clang-format --dry-run --Werror on the C++ sources
fi
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev

./scripts/fuzz.sh

cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan
bash scripts/test_package.sh   # the Debian package: install, use, remove
bash scripts/test_windows.sh   # zel.exe: cross build, unit and end-to-end tests through Wine
