#!/usr/bin/env bash
# Builds zel.exe with the mingw-w64 cross compiler (the `windows` preset) and
# tests it through Wine: the download (the ZIP that `cpack --preset windows`
# makes, unpacked and run), the unit tests that make sense on Windows through
# ctest, then the Linux end-to-end test programs of the dev build against
# zel.exe. Run after the dev build (scripts/test.sh calls it).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/windows"

cmake --preset windows
cmake --build --preset windows -j "${JOBS:-$(nproc)}"

# One self-contained program: it may import system DLLs only.
allowed='^(KERNEL32|msvcrt|SHELL32|SHLWAPI|WINHTTP|ADVAPI32|USER32|WS2_32|bcrypt|CRYPT32)\.dll$'
dlls=$(x86_64-w64-mingw32-objdump -p "$build/src/zel.exe" | sed -n 's/^\s*DLL Name: //p')
echo "zel.exe imports: $(echo "$dlls" | tr '\n' ' ')"
if echo "$dlls" | grep -Evq "$allowed"; then
  echo "zel.exe imports a DLL that is not part of Windows" >&2
  exit 1
fi

# A fresh Wine prefix for this run, under the build folder, and a Wine server
# that stays up for the whole run. The server is started here with its
# output on /dev/null: one started by a test's child would inherit that
# child's pipes and keep the test waiting for their end.
export WINEPREFIX="$build/wine" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
timeout 300 wineserver -w  # the prefix is complete once its first server is gone
wineserver -p </dev/null >/dev/null 2>&1
# Wine's own services (services.exe, explorer.exe, ...) start with the first
# program and stay with the server: started here, they hold no test's pipes.
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

# The download: a ZIP with one folder holding zel.exe, README.md and the
# PowerShell completion script, the very script zel.exe writes; the zel.exe
# unpacked from it runs.
version=$("$root/build/dev/src/zel" --version)
name=zel-${version#zel }-windows-x86_64
rm -f "$build/$name.zip"
timeout 600 cpack --preset windows >/dev/null
unpacked=$build/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$build/$name.zip")
files=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
if [ "$files" != "./$name/README.md ./$name/zel-completion.ps1 ./$name/zel.exe " ]; then
  echo "$name.zip holds: $files" >&2
  exit 1
fi
cmp "$root/README.md" "$unpacked/$name/README.md"
said=$(timeout 120 wine "$unpacked/$name/zel.exe" --version </dev/null)
if [ "$said" != "$version" ]; then
  echo "zel.exe from $name.zip says \"$said\", not \"$version\"" >&2
  exit 1
fi
timeout 120 wine "$unpacked/$name/zel.exe" completion powershell </dev/null >"$unpacked/written.ps1"
cmp "$unpacked/written.ps1" "$unpacked/$name/zel-completion.ps1"
echo "$name.zip: $files; its zel.exe runs"

# Unit tests, cross-compiled, through Wine (CMAKE_CROSSCOMPILING_EMULATOR).
timeout 900 ctest --preset windows

# The end-to-end suite against zel.exe. Cases that cannot hold under Wine or
# on Windows, each with its reason; they are left out here and only here.
excluded=(
  # Windows has no POSIX file modes (0700/0600/umask); the folder and the file
  # get the access of the user's profile. Linux symbolic links show to Wine
  # programs as plain files, so "a link is kept" cannot be seen either.
  'Login.WaitsWhilePendingThenSavesTheKey'
  'Login.SavedFileAndFolderArePrivateAndALinkIsKept'
  'TTSTest.NewTargetGetsTheUsualModeAndAnOldOneKeepsItsOwn'
  'ArticleTest.LinkedFoldersAreNeverFollowed'
  # The expected texts are Linux's: "$HOME is not defined" (Windows names
  # %userprofile%), strerror wording ("Is a directory", "Not a directory",
  # "No such file or directory"; Windows gives FormatMessageW's words) and
  # Linux paths in them.
  'Balance.FailsBeforeAnyRequestWithoutAKey'
  'Login.NowhereToSaveStopsBeforeAnyRequest'
  'Logout.Failures'
  'TTSTest.OutputThatCannotBeSavedFailsBeforeAnyRequest'
  # Linux devices and descriptors as targets or standard output (/dev/full,
  # /dev/fd/N, FIFOs, a config file linked to /dev/null): Windows has none of them.
  'Login.KeyFileIsCheckedAgainWhenTheKeyIsSaved'
  'TTSTest.NonRegularTargetsAreWrittenIntoWithoutTruncation'
  'TTSTest.FailedWriteToStandardOutputFailsTheRun'
  'TTSTest.FullDiskFailsTheDownload'
  # SIGINT/SIGTERM sent to the wine process do not reach zel.exe as a console
  # Ctrl-C event, so the clean-up on interrupt cannot be shown this way.
  'TTSTest.InterruptedDownloadLeavesTheTargetAsItWas'
  'ArticleTest.InterruptKeepsFinishedPiecesAndLeavesNoTemporaryFile'
  'ArticleTest.InterruptOfAStreamKeepsThePiecesInFlightToo'
  'ArticleTest.InterruptKeepsThePiecesInFlightAndTheRerunPaysNothingTwice'
  # zel.exe takes its temporary files' folder from %TEMP%, not $TMPDIR.
  'ArticleTest.NoCacheWithoutAScratchFolderFailsBeforeAnyRequest'
  # Windows file names cannot hold control characters (ESC, BEL), so the
  # escaped names in "saved … to …" cannot be made there.
  'ArticleTest.SavedNamesAreShownWithTheirControlsEscaped'
  # Arguments that are not UTF-8 cannot reach a Windows program at all: its
  # command line is UTF-16, and Wine converts the Linux bytes first.
  'TTSTest.TextThatIsNotUTF8IsRefusedBeforeAnyRequest'
  # Runs the binary directly under another file name (a Linux symbolic link
  # executed without the runner); a .exe cannot be executed that way.
  'Messages.AlwaysSayZelWhateverTheFileIsCalled'
  # bash, zsh and fish (Linux shells) start zel themselves from PATH, without
  # Wine; PowerShell completion is not tested here.
  'BashCompletion.*'
  'FishCompletion.*'
  'ZshCompletion.*'
  # The TLS fake service's certificate is made by the test and trusted through
  # SSL_CERT_FILE, which only the libcurl build reads; WinHTTP trusts the
  # system's store alone. (Dropping the key on the way to http is decided above
  # the transport, so the Linux run of this case covers that rule for both.)
  'Wire.KeyDoesNotFollowARedirectFromHttpsToHttp'
)
# zel.exe reads no Markdown when cmark-gfm was not built for it (its build
# folder left without the library); the Linux run covers the reader.
if ! compgen -G "$root/build/windows-deps/cmark-gfm-*/.built" >/dev/null; then
  excluded+=(
    'BookTest.MarkdownIsSentAsTheRenderedPageReads'
    'BookTest.CodeAndAddressesAreReadWhenAskedAndTheFormatCanBeForced'
    'BookTest.ASectionHeadingGetsTheHeadingPause'
  )
fi
filter="-$(IFS=:; echo "${excluded[*]}")"

export ZEL_TEST_BINARY="$build/src/zel.exe"
export ZEL_TEST_RUNNER="wine $build/tests/windows/zel-wine-launcher.exe"
export ZEL_TEST_BROWSER_STANDIN="$build/tests/windows/rundll32.exe"
status=0
for test in "$root"/build/dev/tests/e2e/e2e_*_test; do
  echo "== $(basename "$test") against zel.exe under Wine"
  timeout 900 "$test" --gtest_filter="$filter" --gtest_brief=1 || status=1
done
exit $status
