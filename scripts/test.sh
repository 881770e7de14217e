#!/usr/bin/env bash
# Sets up, builds and runs every test: the default build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# cross build with its suite under wine, followed by the test title run
# under wine and compared with the Linux build's run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
export SDL_AUDIODRIVER=dummy
# Window tests need an X display: without one, a private Xvfb serves the run.
run_tests() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1920x1080x24" "$@"; fi
}
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  run_tests ctest --preset "$preset" -j "$jobs"
done

# The Windows build takes SDL3, liblzma and libFLAC from the pinned source
# archives in VEXIL_DEPS_DIR (../shared/deps beside the checkout by default),
# or fetches them at their pinned commits.
deps_dir=${VEXIL_DEPS_DIR:-$(cd .. && pwd)/shared/deps}
echo "== windows build"
if ! cmake --preset windows -DVEXIL_DEPS_DIR="$deps_dir" >build/windows-configure.log 2>&1; then
  echo "windows: the pinned SDL3, liblzma and libFLAC sources are neither in $deps_dir nor fetchable (see build/windows-configure.log): Linux suites only"
  if [ "${CI:-}" = true ]; then exit 1; fi
  exit 0
fi
cmake --build --preset windows -j "$jobs"
echo "== windows tests (wine)"
run_tests bash scripts/windows_tests.sh "$jobs"
