#!/usr/bin/env bash
# The Windows suite under wine, then the test title under wine beside the
# Linux build's run: the same write hash for the same console clock, and the
# same screenshot from a window. Run with an X display (scripts/test.sh
# gives it one); the argument is the number of tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
export WINEDEBUG=-all SDL_AUDIODRIVER=dummy
export WINEPATH="Z:$PWD/build/windows/deps/bin"
# One wineserver for the whole run: without it each test process starts its
# own, which costs seconds each and times out test discovery.
# The persistent server comes first: one that wineboot started on its own
# exits a few seconds after wineboot does, and a test starting just then
# loses its connection ("recvmsg: Connection reset by peer").
wineserver -p 2>/dev/null || true  # one may be running already
wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k || true' EXIT
ctest --preset windows -j "$jobs"

work=build/windows/title-check
rm -rf "$work" && mkdir -p "$work/linux" "$work/windows"
# Both read the Linux build's disc: each build makes its own ISO9660 track,
# which carries the time it was made.
title=../../../default/testtitle/testtitle.toml
run_both() {  # NAME ARGS...: the title's run by each build, in its own folder
  local name=$1
  shift
  (cd "$work/linux" && HOME="$PWD" XDG_DATA_HOME="$PWD" \
    ../../../default/app/testtitle_boot --config "$title" "$@" >"$name.out" 2>"$name.err")
  (cd "$work/windows" && APPDATA="Z:$PWD" \
    wine ../../app/testtitle_boot.exe --config "$title" "$@" >"$name.out" 2>"$name.err")
}
differs() {  # FILE WHAT
  echo "windows: $2 differs from the Linux build's ($work)"
  exit 1
}
same_bytes() { cmp -s "$work/linux/$1" "$work/windows/$1" || differs "$@"; }
# A text file is written in text mode: CRLF on Windows, read as LF here.
same_text() { cmp -s <(tr -d '\r' <"$work/linux/$1") <(tr -d '\r' <"$work/windows/$1") || differs "$@"; }
run_both headless --max-frames 300 --press a@60 --rtc-seed 1000000000 --vmu card.bin \
  --write-hash hash.txt
for os in linux windows; do
  if ! grep -q "^stop: frame limit" "$work/$os/headless.out"; then
    echo "windows: the $os run did not stop at the frame limit ($work/$os/headless.out)"
    exit 1
  fi
done
same_text hash.txt "the write hash"
same_bytes card.bin "the memory card"
echo "windows: headless run: $(tr -d '\r' <"$work/windows/headless.out" | grep '^host:') (Linux: $(grep '^host:' "$work/linux/headless.out"))"
run_both window --window --no-audio --unthrottled --max-frames 90 --screenshot-at 60 \
  --rtc-seed 1000000000 --vmu card.bin
same_bytes screenshot-000.ppm "the screenshot of the window"
echo "windows: the window's screenshot equals the Linux one"

# The crash report from the unhandled-exception filter: the helper writes to
# a null pointer, and the report's innermost frame, resolved by the cross
# tool chain's addr2line, is the function that did it.
helper=build/windows/tests/diag/diag_crash_helper.exe
resolve() {  # EXE RVA: the function at that offset
  local base
  base=$(x86_64-w64-mingw32-objdump -p "$1" | awk '/^ImageBase/ {print $2}')
  x86_64-w64-mingw32-addr2line -f -e "$1" "$(printf '0x%x' $((0x$base + $2)))" | head -n 1
}
crash_dir=$work/crash
for mode in null-write divide abort throw; do
  wine "$helper" "Z:$PWD/$crash_dir/$mode" "$mode" >/dev/null 2>&1 || true
  log=$(ls "$crash_dir/$mode"/moltrane-*.log 2>/dev/null | head -n 1)
  if [ -z "$log" ] || ! grep -q "^=== end of crash report: " "$log"; then
    echo "windows: no crash report for $mode in $crash_dir/$mode"
    exit 1
  fi
done
log=$(ls "$crash_dir"/null-write/moltrane-*.log)
if ! tr -d '\r' <"$log" | grep -q '^exception: 0xc0000005 (access violation) at diag_crash_helper.exe+0x'; then
  echo "windows: the crash report names no access violation ($log)"
  exit 1
fi
frame=$(tr -d '\r' <"$log" | sed -n 's/^  00  diag_crash_helper.exe+\(0x[0-9a-f]*\)$/\1/p')
fn=$(resolve "$helper" "${frame:-0}")
if [ "$fn" != diag_null_write ]; then
  echo "windows: the crash report's innermost frame is ${fn:-nothing}, not diag_null_write ($log)"
  exit 1
fi
echo "windows: crash reports written; the access violation's frame resolves to $fn"

# The sampling profiler: its busiest address in the executable is code of ours.
(cd "$work/windows" && APPDATA="Z:$PWD" VEXIL_PROFILE=1 \
  wine ../../app/testtitle_boot.exe --config "$title" --max-frames 120 >profile.out 2>&1)
rva=$(tr -d '\r' <"$work/windows/profile.out" | sed -n 's/^profile:   rva \([0-9a-f]*\) .*/\1/p' | head -n 1)
fn=$(resolve build/windows/app/testtitle_boot.exe "0x${rva:-0}")
if [ -z "$rva" ] || [ "$fn" = "??" ]; then
  echo "windows: the profile names no function of the executable ($work/windows/profile.out)"
  exit 1
fi
echo "windows: the profile's busiest executable address is in $fn"
