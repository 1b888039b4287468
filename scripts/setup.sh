#!/usr/bin/env bash
# Installs everything zel and zel-dev-server need to build and test, from Debian
# packages, and any further packages named as arguments (scripts/bench.sh names its
# peers); then builds the libraries zel.exe links from their Debian source
# packages (scripts/windows_deps.sh), once. Safe to run again.
#   bash scripts/setup.sh [PACKAGE...]
#   bash scripts/setup.sh --check    only say which packages are missing (exit 1 if any)
set -euo pipefail
cd "$(dirname "$0")/.."

check_only=0
if [ "${1:-}" = --check ]; then
  check_only=1
  shift
fi

packages=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev zlib1g-dev libssl-dev
  libtomlplusplus-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev openssl
  nlohmann-json3-dev
  bash bash-completion zsh fish shellcheck clang-format
  libsqlite3-dev libespeak-ng-dev espeak-ng-data libmp3lame-dev
  libmpg123-dev
  unicode-data
  libcmark-gfm-dev libcmark-gfm-extensions-dev libminizip-dev libpugixml-dev
  libtag1-dev libutfcpp-dev ffmpeg
  sox libsox-fmt-mp3 mp3val file dpkg-dev man-db
  chromium chromium-driver fonts-noto-cjk
  clang-19 libclang-rt-19-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev googletest wine wine64
  patch bzip2 xz-utils
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "$check_only" = 1 ]; then
  [ ${#missing[@]} -eq 0 ] && exit 0
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: bash scripts/setup.sh (apt-get, as root or through sudo)" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash scripts/windows_deps.sh
