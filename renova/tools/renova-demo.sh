#!/usr/bin/env bash
# A firmware update of an emulated printer with `renova /s`: the emulator plays a printer of
# model 40 with firmware 1.00 on a temporary virtual bus; kovo-mkimage makes a placeholder
# image 2.00; renova reports the versions, updates silently, and reports them again.
# Usage: renova/tools/renova-demo.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN="${1:-build}"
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

cp renova/sample/Renova.ini "$KOVO_RENOVA_DIR/"
"$BIN/renova/kovo-mkimage" --model 40 --version 2.00 --size 300000 --out "$KOVO_RENOVA_DIR/fw.bin"

echo "\$ renova /CheckDeviceVersion";  "$BIN/renova/renova" /CheckDeviceVersion
echo "\$ renova /s /w1";               "$BIN/renova/renova" /s /w1 && status=0 || status=$?
echo "(exit status $status)"
echo "\$ renova /CheckDeviceVersion";  "$BIN/renova/renova" /CheckDeviceVersion
