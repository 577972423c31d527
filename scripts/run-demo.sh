#!/usr/bin/env bash
# The main job on the built-in printer emulator: a printer of model 40 with firmware 1.00 on a
# temporary virtual USB bus; a look at it through kovoctl; then renova reads the versions,
# updates the printer silently from a placeholder image 2.00 and reads them again.
# KOVO_TIME_SCALE (default 0.01 here) shrinks the protocol's waits and the burning time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BIN=build
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export KOVO_SIMBUS="$WORK/bus" KOVO_LOCK_DIR="$WORK/lock" KOVO_LOG_DIR="$WORK/log"
export KOVO_TIME_SCALE="${KOVO_TIME_SCALE:-0.01}" KOVO_RENOVA_DIR="$WORK/renova"
mkdir -p "$KOVO_SIMBUS" "$KOVO_LOG_DIR" "$KOVO_RENOVA_DIR"

"$BIN/printersim/kovo-printersim" --simbus "$KOVO_SIMBUS" --model 40 --serial DEMO0001 --fw 1.00 &
SIM_PID=$!
for _ in $(seq 100); do ls "$KOVO_SIMBUS" | grep -q . && break; sleep 0.05; done

K="$BIN/tools/kovoctl/kovoctl"
R="$BIN/renova/renova"
run() { echo "\$ $*"; "$@"; }

echo "== the printer, through kovoctl"
run "$K" list
run "$K" --model 40 --log 1 raw 0x0400
run "$K" --model 40 version
echo "--- VelCmd.log"
cat "$KOVO_LOG_DIR/VelCmd.log"

echo "== a silent firmware update with renova"
cp renova/sample/Renova.ini "$KOVO_RENOVA_DIR/"
run "$BIN/renova/kovo-mkimage" --model 40 --version 2.00 --size 300000 --out "$KOVO_RENOVA_DIR/fw.bin"
run "$R" /CheckDeviceVersion
echo "\$ $R /s /w1   (results to the caller: 21845 WPARAM LPARAM)"
status=0
"$R" /s /w1 || status=$?
echo "(exit status $status)"
run "$R" /CheckDeviceVersion
run "$K" --model 40 version
exit "$status"
