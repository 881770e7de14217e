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
wineboot -i >/dev/null 2>&1 || true
wineserver -p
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
