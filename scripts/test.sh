#!/usr/bin/env bash
# Installs the dependencies, builds zel with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
bash scripts/lint_shell.sh     # the completion scripts: shellcheck, zsh -n, fish -n
cmake --preset dev
cmake --build --preset dev -j "$(nproc)"
ctest --preset dev
bash scripts/test_package.sh   # the Debian package: install, use, remove
bash scripts/test_windows.sh   # zel.exe: cross build, unit and end-to-end tests through Wine
