#!/usr/bin/env bash
# Sets up, builds and runs the main job: the bundled test title, headless,
# for 300 frames (five seconds of guest time). A press of A at frame 60 makes
# it save to the memory card in build/default/testtitle-card.bin, which the
# next run finds and reads back. Prints the end-of-run report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/app/testtitle_boot \
  --config build/default/testtitle/testtitle.toml \
  --vmu build/default/testtitle-card.bin \
  --max-frames 300 --press a@60
