#!/usr/bin/env bash
# Installs the dependencies, builds zel with warnings as errors and runs every
# test; then runs the fuzz targets for a bounded time (FUZZ_SECONDS each, 60 by
# default) and the whole test suite once more under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
bash scripts/lint_shell.sh     # the completion scripts: shellcheck, zsh -n, fish -n
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev

./scripts/fuzz.sh

cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan
bash scripts/test_package.sh   # the Debian package: install, use, remove
