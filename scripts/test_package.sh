#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine with apt-get, checks
# what a user gets (the files, `zel --version`, `man zel`, completion of
# `zel t<TAB>` in a new bash, zsh and fish), and removes it again, checking
# that every installed file is gone. The package is removed however the test
# ends. Needs root (or sudo); refuses to run while a zel package is installed.
#   bash scripts/test_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
fail() {
  echo "test_package: $*" >&2
  exit 1
}

# --- Build ---------------------------------------------------------------
timeout 900 cmake --preset package >/dev/null
timeout 1800 cmake --build --preset package -j "${JOBS:-$(nproc)}"
rm -f build/package/zel_*.deb build/package/zel-*.deb
timeout 300 cpack --preset package >/dev/null

version=$(build/package/src/zel --version)
version=${version#zel }
deb=build/package/zel_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(cd build/package && ls -- *.deb)"
# The development server comes in a package of its own.
server_deb=build/package/zel-dev-server_${version}_amd64.deb
[ -f "$server_deb" ] || fail "no $server_deb; cpack made: $(cd build/package && ls -- *.deb)"
dpkg-deb -c "$server_deb" | grep -q ' \./usr/bin/zel-dev-server$' || fail "$server_deb lacks /usr/bin/zel-dev-server"
if dpkg-deb -c "$deb" | grep -q 'zel-dev-server'; then fail "the zel package carries the dev server"; fi
[ "$(dpkg-deb -f "$deb" Package)" = zel ] || fail "the package is not named zel"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version differs from zel --version"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do  # the C++ runtime is linked in
  [[ $depends == *"$lib "* ]] || fail "Depends lacks $lib (shlibdeps): $depends"
done

# --- Install, and always remove again --------------------------------------
# One run at a time on a machine: a second one waits here.
exec 9>/tmp/zel-test-package.lock
flock -w 600 9 || fail "another package test holds /tmp/zel-test-package.lock"
if dpkg-query -W -f='${Status}' zel 2>/dev/null | grep -q ' installed$'; then
  fail "a zel package is installed already; remove it first (apt-get remove zel)"
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=0
cleanup() {
  status=$?
  if [ "$installed" = 1 ]; then
    timeout 300 $sudo apt-get remove -y -qq -o DPkg::Lock::Timeout=120 zel >/dev/null 2>&1 ||
      $sudo dpkg --purge zel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

cp "$deb" "$work/"
export DEBIAN_FRONTEND=noninteractive
installed=1
timeout 300 $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=120 \
  "$work/$(basename "$deb")" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get install failed"
}

mapfile -t files < <(dpkg -L zel | while read -r f; do [ -d "$f" ] || echo "$f"; done)
expected=(
  /usr/bin/zel
  /usr/share/man/man1/zel.1
  /usr/share/bash-completion/completions/zel
  /usr/share/zsh/vendor-completions/_zel
  /usr/share/fish/vendor_completions.d/zel.fish
)
for f in "${expected[@]}"; do
  printf '%s\n' "${files[@]}" | grep -qx "$f" || fail "the package does not hold $f"
  [ -f "$f" ] || fail "$f is not installed"
done
[ "$(command -v zel)" = /usr/bin/zel ] || fail "zel on PATH is $(command -v zel)"
[ "$(zel --version)" = "zel $version" ] || fail "zel --version says $(zel --version)"
# The installed scripts are what the installed zel writes: nothing drifted.
cmp -s <(zel completion bash) /usr/share/bash-completion/completions/zel || fail "bash script differs"
cmp -s <(zel completion zsh) /usr/share/zsh/vendor-completions/_zel || fail "zsh script differs"
cmp -s <(zel completion fish) /usr/share/fish/vendor_completions.d/zel.fish || fail "fish script differs"

# --- man zel -----------------------------------------------------------------
MANWIDTH=80 man --warnings=w zel >"$work/man.txt" 2>"$work/man.err" || fail "man zel failed"
[ ! -s "$work/man.err" ] || fail "man zel warns: $(cat "$work/man.err")"
grep -q "^zel $version " "$work/man.txt" || fail "the page's footer does not say zel $version"
# shellcheck disable=SC2088 # a literal ~ in the page
for want in '^NAME' 'zel tts text \[flags\]' 'ZEL_API_KEY' '~/.zel/config.toml' '^EXIT STATUS'; do
  grep -q -- "$want" "$work/man.txt" || fail "man zel shows no $want"
done

# --- Completion in new shells ------------------------------------------------
# bash: a new interactive login shell, in which /etc/profile loads
# bash-completion; its loader finds the installed script on the first <TAB>.
mkdir "$work/home"
# shellcheck disable=SC2016 # expanded by the shell under test
bash_probe='
complete -p zel >/dev/null 2>&1 && { echo "zel completion loaded before any <TAB>"; exit 1; }
loader=$(complete -p -D 2>/dev/null | sed -n "s/.*-F \([^ ]*\).*/\1/p")
[ -n "$loader" ] || { echo "bash-completion is not loaded"; exit 1; }
COMP_WORDS=(zel t); COMP_CWORD=1; COMP_LINE="zel t"; COMP_POINT=${#COMP_LINE}
"$loader" zel t zel
func=$(complete -p zel | sed -n "s/.*-F \([^ ]*\).*/\1/p")
shopt -s extdebug
from=$(declare -F "$func" | cut -d" " -f3-)
[ "$from" = /usr/share/bash-completion/completions/zel ] ||
  { echo "zel completes with $func from ${from:-nowhere}"; exit 1; }
COMPREPLY=()
"$func" zel t zel
printf "%s\n" "${COMPREPLY[@]}"
'
reply=$(cd "$work/home" && env -i HOME="$work/home" PATH=/usr/bin:/bin TERM=dumb \
  timeout 30 setsid bash -l -i -c "$bash_probe" 2>/dev/null </dev/null) || fail "bash: $reply"
grep -qx tts <<<"$reply" || fail "bash completes 'zel t' to: $reply"

# zsh: compinit finds _zel in the default $fpath.
# shellcheck disable=SC2016 # expanded by zsh
reply=$(env -i HOME="$work/home" PATH=/usr/bin:/bin timeout 30 zsh -f -c \
  'autoload -U compinit; compinit -u -d "$HOME/.zcompdump"; print -r -- ${_comps[zel]}' 2>&1) ||
  fail "zsh: $reply"
[ "$reply" = _zel ] || fail "zsh does not complete zel with _zel: $reply"

# fish: loads the vendor completion by itself.
reply=$(env -i HOME="$work/home" PATH=/usr/bin:/bin timeout 30 fish -c \
  'complete --do-complete "zel t"' 2>&1) || fail "fish: $reply"
grep -q '^tts' <<<"$reply" || fail "fish completes 'zel t' to: $reply"

# --- Remove ------------------------------------------------------------------
timeout 300 $sudo apt-get remove -y -qq -o DPkg::Lock::Timeout=120 zel >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt-get remove failed"
}
installed=0
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f is left after apt-get remove"
done
if dpkg-query -W -f='${Status}' zel 2>/dev/null | grep -q ' installed$'; then
  fail "zel is still installed"
fi
echo "test_package: $deb installs, works and removes cleanly"
