#!/usr/bin/env bash
# The whole test job: build and run the suite, run it again under AddressSanitizer and
# UndefinedBehaviorSanitizer, build and briefly run the fuzz targets and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="$(nproc)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
# Each step's start says how long the job has run, so a slow step shows in the log.
step() { printf '== [%dm%02ds] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*"; }

./scripts/setup.sh

step "formatting"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

step "test suite"
# The tests that act as a second local user (nobody, through setpriv) need root.
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "test: not root or no setpriv: the tests with a second user are skipped"
fi
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

step "test suite under ASan + UBSan"
cmake -S . -B build-asan -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVO_WERROR=ON \
  -DKOVO_SANITIZE=ON -DKOVO_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 600

step "threaded tests under ThreadSanitizer"
# Only the executables whose tests run threads (emulator, device notices, plug-and-burn worker,
# network link, the monitor's channel); the others are not built here and their placeholders are
# left out.
TSAN_TARGETS="core_tests printersim_test status_test renova_flash_test usblink_discovery_test
  usblink_emulator_discovery_test statusmon_net_test statusmon_channel_test"
cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVO_WERROR=ON \
  -DKOVO_TSAN=ON -DKOVO_BUILD_BENCH=OFF -DKOVO_BUILD_QT=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$JOBS" --target $TSAN_TARGETS
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" --timeout 600 --no-tests=error \
  -E '_NOT_BUILT$|^usblink_libusb_test$|FaultMatrix'

step "fuzz targets (clang, libFuzzer, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOVO_WERROR=ON -DKOVO_FUZZ=ON -DKOVO_BUILD_TESTS=OFF -DKOVO_BUILD_BENCH=OFF \
  -DKOVO_BUILD_QT=OFF >/dev/null
cmake --build build-fuzz -j "$JOBS" --target kovo_fuzz_all
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name="$(basename "$f")"
  corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "build-fuzz/corpus-$name"
  echo "-- $name"
  "$f" -max_total_time="${KOVO_FUZZ_SECONDS:-15}" -print_final_stats=0 \
    "build-fuzz/corpus-$name" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -n 2
done

step "Debian package: lintian, contents, the unpacked programs against the emulator"
./scripts/package.sh --check

step "benchmarks (short run)"
# A missed target is listed at the end but fails nothing: a shared machine is too noisy to judge.
missed=""
for b in build/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "-- $(basename "$b")"
  out="$(mktemp)"
  KOVO_BENCH_QUICK=1 "$b" | tee "$out"
  while IFS= read -r line; do
    missed+="  $(basename "$b"): ${line#target MISSED: }"$'\n'
  done < <(grep '^target MISSED: ' "$out" || true)
  rm -f "$out"
done

step "all tests passed"
if [ -n "$missed" ]; then
  printf 'benchmark targets missed (not failing):\n%s' "$missed"
else
  echo "benchmark targets: all met"
fi
