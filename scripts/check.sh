#!/usr/bin/env bash
# What to run before every commit, in a few minutes and without root: the
# shell scripts (shellcheck), the includes between src/ folders against
# docs/ARCHITECTURE.md, the C++ layout (clang-format; ZEL_CHECK_FORMAT=0 skips
# it), the dev build with warnings as errors, and every test of it. It installs
# nothing: missing Debian packages are named, with the command that installs them.
# JOBS sets the build's parallel jobs (all cores by default).
#   bash scripts/check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

step() { echo "== check: $*"; }

step "Debian packages"
bash scripts/setup.sh --check
step "shell scripts"
bash scripts/lint_shell.sh
step "includes"
bash scripts/check_includes.sh
if [ "${ZEL_CHECK_FORMAT:-1}" != 0 ]; then
  step "C++ layout"
  bash scripts/check_format.sh
fi
step "dev build"
cmake --preset dev
cmake --build --preset dev -j "$jobs"
step "dev tests"
ctest --preset dev
echo "check: passed"
