#!/usr/bin/env bash
# Installs everything zel and zel-dev-server need to build and test, from Debian
# packages, and any further packages named as arguments (scripts/bench.sh names its
# peers). Safe to run again.
set -euo pipefail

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
  sox libsox-fmt-mp3 mp3val file dpkg-dev man-db
  chromium chromium-driver fonts-noto-cjk
  clang-19 libclang-rt-19-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev googletest wine wine64
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
