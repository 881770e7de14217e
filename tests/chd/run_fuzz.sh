#!/bin/sh
# Seeds the CHD fuzzer with the tiny fixtures (made by test_chd) and runs it.
# Usage: run_fuzz.sh TEST_CHD FUZZER WORKDIR SECONDS
set -eu
test_chd=$1 fuzzer=$2 work=$3 seconds=$4
"$test_chd" --gtest_filter=ChdReader.BrokenMapThatChdmanWritesIsRefused >/dev/null
fixtures=$(dirname "$test_chd")/fixtures
if ! ls "$fixtures"/tiny_*.chd >/dev/null 2>&1; then
  echo "no fixtures (chdman missing?): fuzzing skipped"
  exit 0
fi
mkdir -p "$work/corpus" "$work/artifacts"
cp "$fixtures"/tiny_*.chd "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
