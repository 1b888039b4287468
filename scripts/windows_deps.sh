#!/usr/bin/env bash
# Builds the C libraries that zel.exe links statically, each from its Debian
# source package with the mingw-w64 cross compiler (x86_64, posix threads, as
# cmake/mingw-w64-x86_64.cmake uses), into build/windows-deps/<package>-<version>/
# with include/ and lib/. A library already built there is skipped, without
# going to the network. Needs no root: the source package comes through a
# private apt state under build/windows-deps/apt whose deb-src entries mirror
# this machine's own Debian entries. scripts/setup.sh runs it.
#   bash scripts/windows_deps.sh           every library zel.exe needs
#   bash scripts/windows_deps.sh mpg123    only these
#
# A library is a source package name in `libraries` and a function
# recipe_<package> SRC PREFIX that builds the unpacked, patched source in SRC
# and puts its headers in PREFIX/include and its static archives in PREFIX/lib.
set -euo pipefail
cd "$(dirname "$0")/.."

host=x86_64-w64-mingw32
cc=$host-gcc-posix
deps=$PWD/build/windows-deps
apt_state=$deps/apt
jobs=${JOBS:-$(nproc)}

libraries=(mpg123 taglib pugixml minizip cmark-gfm)
# Libraries zel.exe can go without: when one cannot be built, the part that
# needs it is left out of the Windows build (cmake/windows.cmake looks for
# each) and the others are built all the same.
optional=()

fail() {
  echo "windows_deps: $*" >&2
  exit 1
}
say() { echo "windows_deps: $*"; }

# --- Recipes -----------------------------------------------------------------

# libmpg123 alone (not the player, libout123 or libsyn123): the generic x86-64
# decoder with its SSE paths, no network, no output modules.
recipe_mpg123() {
  local src=$1 prefix=$2
  (cd "$src" && ./configure --host="$host" CC="$cc" --enable-static --disable-shared \
    --with-cpu=x86-64 --disable-modules --disable-network --with-audio=dummy \
    --prefix="$prefix" >configure.log 2>&1) || {
    tail -n 40 "$src/configure.log" >&2
    return 1
  }
  make -C "$src" -j "$jobs" src/libmpg123/libmpg123.la >"$src/make.log" 2>&1 || {
    tail -n 40 "$src/make.log" >&2
    return 1
  }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$src/src/libmpg123/mpg123.h" "$src/src/libmpg123/fmt123.h" "$prefix/include/"
  cp "$src/src/libmpg123/.libs/libmpg123.a" "$prefix/lib/"
}

# cmark-gfm's library and its extensions library (tables, strikethrough, task
# lists), static, without the cmark-gfm program, tests or docs, built by its
# own CMake files with zel.exe's toolchain file.
recipe_cmark-gfm() {
  local src=$1 prefix=$2
  cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMARK_TESTS=OFF -DCMARK_SHARED=OFF -DCMARK_STATIC=ON \
    >"$src/configure.log" 2>&1 || {
    tail -n 40 "$src/configure.log" >&2
    return 1
  }
  cmake --build "$src/build" -j "$jobs" --target libcmark-gfm_static libcmark-gfm-extensions_static \
    >"$src/make.log" 2>&1 || {
    tail -n 40 "$src/make.log" >&2
    return 1
  }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$src/build/src/libcmark-gfm.a" "$src/build/extensions/libcmark-gfm-extensions.a" "$prefix/lib/"
  cp "$src"/src/cmark-gfm.h "$src"/src/cmark-gfm-extension_api.h "$src"/build/src/*.h \
    "$src"/extensions/cmark-gfm-core-extensions.h "$src"/build/extensions/*.h "$prefix/include/"
}

# pugixml: one C++ file, built with the same C++ compiler as zel.exe.
recipe_pugixml() {
  local src=$1 prefix=$2
  mkdir -p "$prefix/include" "$prefix/lib"
  "$host-g++-posix" -O2 -c "$src/src/pugixml.cpp" -o "$src/pugixml.o" >"$src/make.log" 2>&1 || {
    tail -n 40 "$src/make.log" >&2
    return 1
  }
  "$host-ar" rcs "$prefix/lib/libpugixml.a" "$src/pugixml.o"
  cp "$src/src/pugixml.hpp" "$src/src/pugiconfig.hpp" "$prefix/include/"
}

# minizip's unzip and zip halves over its stdio ioapi, against the mingw zlib
# of libz-mingw-w64-dev; headers under include/minizip/ as Debian puts them.
recipe_minizip() {
  local src=$1 prefix=$2 file
  mkdir -p "$prefix/include/minizip" "$prefix/lib"
  for file in ioapi unzip zip; do
    "$cc" -O2 -c "$src/$file.c" -o "$src/$file.o" >>"$src/make.log" 2>&1 || {
      tail -n 40 "$src/make.log" >&2
      return 1
    }
  done
  "$host-ar" rcs "$prefix/lib/libminizip.a" "$src/ioapi.o" "$src/unzip.o" "$src/zip.o"
  cp "$src/ioapi.h" "$src/unzip.h" "$src/zip.h" "$src/crypt.h" "$prefix/include/minizip/"
}

# TagLib's library alone (no bindings, examples or tests), static, without
# zlib (only compressed ID3v2 frames would need it), built by its own CMake
# files with zel.exe's toolchain file. Debian's patches take utf8-cpp from
# libutfcpp-dev, whose folder holds only its headers. Its headers under
# include/taglib/ as Debian puts them.
recipe_taglib() {
  local src=$1 prefix=$2
  [ -f /usr/include/utf8cpp/utf8/checked.h ] || {
    echo "no utf8-cpp headers: install libutfcpp-dev (scripts/setup.sh)" >&2
    return 1
  }
  cmake -S "$src" -B "$src/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_FLAGS=-I/usr/include/utf8cpp -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_BINDINGS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    >"$src/configure.log" 2>&1 || {
    tail -n 40 "$src/configure.log" >&2
    return 1
  }
  cmake --build "$src/build" -j "$jobs" >"$src/make.log" 2>&1 || {
    tail -n 40 "$src/make.log" >&2
    return 1
  }
  cmake --install "$src/build" >"$src/install.log" 2>&1 || {
    tail -n 40 "$src/install.log" >&2
    return 1
  }
  # Its taglib-config and taglib.pc name the folder it was built in, which
  # is renamed after the build; zel's CMake files name what they need.
  rm -rf "${prefix:?}/bin" "${prefix:?}/lib/pkgconfig"
  if [ ! -f "$prefix/lib/libtag.a" ] || [ ! -f "$prefix/include/taglib/id3v2tag.h" ]; then
    echo "no libtag.a or taglib/id3v2tag.h under $prefix" >&2
    return 1
  fi
}

# --- The source package ------------------------------------------------------

apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "Dir::Cache=$apt_state/cache"
  -o "Debug::NoLocking=1"
  -o "APT::Sandbox::User=$(id -un)"
)

# deb-src entries for every deb entry of the machine's Debian sources, in
# either form apt reads: deb822 stanzas in sources.list.d/debian.sources, and
# one-line entries in sources.list.
write_sources() {
  local parts=$apt_state/sources.list.d
  rm -rf "$parts"
  mkdir -p "$parts"
  local deb822=/etc/apt/sources.list.d/debian.sources oneline=/etc/apt/sources.list
  if [ -f "$deb822" ]; then
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Enabled:[ \t]*no/ { next }
      /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
      }' "$deb822" >"$parts/debian-src.sources"
  fi
  if [ -f "$oneline" ]; then
    sed -n 's/^[ \t]*deb[ \t]/deb-src /p' "$oneline" >"$parts/debian-src.list"
  fi
  [ -n "$(cat "$parts"/* 2>/dev/null)" ] ||
    fail "no Debian entry in $deb822 or $oneline to take a deb-src entry from"
}

apt_ready=0
apt_update() {
  [ "$apt_ready" = 1 ] && return
  write_sources
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
  apt-get "${apt_opts[@]}" -qq update >"$apt_state/update.log" 2>&1 || {
    cat "$apt_state/update.log" >&2
    fail "apt-get update of the source indices failed"
  }
  apt_ready=1
}

# The SHA-256 that a .dsc's Checksums-Sha256 field gives for a file, or nothing.
dsc_sha256() {
  awk -v name="$2" '
    /^Checksums-Sha256:/ { on = 1; next }
    /^[^ ]/ { on = 0 }
    on && $3 == name { print $1 }' "$1"
}

# Downloads PACKAGE's source package into DIR, checks every file against the
# .dsc and unpacks and patches it into DIR/src. Prints the package version.
fetch_source() {
  local package=$1 dir=$2
  mkdir -p "$dir"
  local uris
  uris=$(apt-get "${apt_opts[@]}" source --print-uris "$package" 2>/dev/null | grep "^'") ||
    fail "no source package $package in the source indices"
  local dsc dsc_sum
  read -r _ dsc _ dsc_sum < <(grep "\.dsc' " <<<"$uris")
  dsc_sum=${dsc_sum#SHA256:}
  # apt-get source fails as a whole when a file listed in the .dsc is missing
  # from the archive, as the upstream signature (.asc) often is; what it did
  # download stays, and is checked below rather than trusted.
  (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --download-only "$package" \
    >"$dir/download.log" 2>&1) || true
  [ -f "$dir/$dsc" ] || {
    cat "$dir/download.log" >&2
    fail "could not download $dsc"
  }
  # The .dsc as the signed source index lists it; the other files as the .dsc lists them.
  [ "$(sha256sum "$dir/$dsc" | cut -d' ' -f1)" = "$dsc_sum" ] || fail "$dsc: SHA-256 differs from the source index"
  local name sum
  while read -r name; do
    sum=$(dsc_sha256 "$dir/$dsc" "$name")
    [ -n "$sum" ] || fail "$dsc lists $name without a SHA-256"
    if [ ! -f "$dir/$name" ]; then
      case $name in
        *.asc | *.sig) continue ;; # an upstream signature the archive lacks
        *) fail "$name, listed in $dsc, was not downloaded" ;;
      esac
    fi
    [ "$(sha256sum "$dir/$name" | cut -d' ' -f1)" = "$sum" ] || fail "$name: SHA-256 differs from $dsc"
  done < <(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on { print $3 }' "$dir/$dsc")

  # Unpacked as dpkg-source does for "3.0 (quilt)" (which itself refuses when
  # a listed signature is missing): the upstream tarball, debian/ over it,
  # then debian/patches/series in order.
  grep -qx 'Format: 3.0 (quilt)' "$dir/$dsc" || fail "$dsc: only the 3.0 (quilt) format is unpacked here"
  local orig debian
  orig=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $3 }' "$dir/$dsc")
  debian=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.debian\.tar\.[a-z0-9]+$/ { print $3 }' "$dir/$dsc")
  if [ -z "$orig" ] || [ -z "$debian" ]; then fail "$dsc: no upstream or no debian tarball"; fi
  rm -rf "$dir/src"
  mkdir -p "$dir/src"
  tar -xf "$dir/$orig" -C "$dir/src" --strip-components=1
  tar -xf "$dir/$debian" -C "$dir/src"
  if [ -f "$dir/src/debian/patches/series" ]; then
    local patch opts
    while read -r patch opts; do
      [ -z "$patch" ] || [[ $patch == \#* ]] && continue
      # shellcheck disable=SC2086 # a series line's options are words
      patch -d "$dir/src" -s -f --no-backup-if-mismatch ${opts:--p1} <"$dir/src/debian/patches/$patch" ||
        fail "$package: $patch does not apply"
    done <"$dir/src/debian/patches/series"
  fi
  local version=${dsc#"${package}_"}
  echo "${version%.dsc}"
}

build_library() {
  local package=$1
  declare -F "recipe_$package" >/dev/null || fail "no recipe for $package"
  local done_stamp
  for done_stamp in "$deps/$package"-*/.built; do
    if [ -f "$done_stamp" ]; then
      say "$package: built already in $(dirname "$done_stamp")"
      return
    fi
  done
  command -v "$cc" >/dev/null || fail "no $cc: install g++-mingw-w64-x86-64-posix (scripts/setup.sh)"
  apt_update
  local work=$deps/.work/$package version
  rm -rf "$work"
  version=$(fetch_source "$package" "$work")
  local prefix=$deps/$package-$version
  say "$package $version: building with $cc"
  rm -rf "$prefix" "$prefix.partial"
  "recipe_$package" "$work/src" "$prefix.partial" || fail "$package: the build failed (logs in $work/src)"
  cp "$work/src/COPYING" "$prefix.partial/" 2>/dev/null || true
  touch "$prefix.partial/.built"
  mv "$prefix.partial" "$prefix"
  rm -rf "$work"
  say "$package $version: in $prefix"
}

wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=("${libraries[@]}")
for package in "${wanted[@]}"; do
  if [ ${#wanted[@]} -gt 1 ] && [[ " ${optional[*]} " == *" $package "* ]]; then
    # A process of its own, so that its failure ends it alone.
    bash "$0" "$package" || say "$package: not built; zel.exe goes without what needs it"
  else
    build_library "$package"
  fi
done
