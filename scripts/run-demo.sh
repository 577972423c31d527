#!/usr/bin/env bash
# The main job on the built-in printer emulator: a printer of model 40 with firmware 1.00 on a
# temporary virtual USB bus; a look at it through kovoctl; then renova reads the versions,
# updates the printer silently from a placeholder image 2.00 and reads them again.
# Then a short print job is played against statusmon with the driver-side tool statusmon-send
# (offscreen when there is no display), and pictures of its status window in English and
# Traditional Chinese are saved into a folder that the script prints.
# Last, a short job goes through a private cupsd with the backend `kovo` to the emulated printer,
# and the session agent brings up the monitor for it (its picture is saved too).
# KOVO_TIME_SCALE (default 0.01 here) shrinks the protocol's waits and the burning time.
# KOVO_DEMO_KEEP=1 keeps its temporary folder (the private cupsd's logs among them).
# Only what the demo runs is built here; ./scripts/test.sh builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh renova kovo-mkimage kovoctl kovo-printersim statusmon statusmon-send \
  kovo-sample-driver kovo-backend statusmon-agent kovo_ppds

BIN=build
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  [ -n "${SM_PID:-}" ] && kill "$SM_PID" 2>/dev/null && wait "$SM_PID" 2>/dev/null || true
  [ -n "${AGENT_PID:-}" ] && kill "$AGENT_PID" 2>/dev/null && wait "$AGENT_PID" 2>/dev/null || true
  [ -n "${CUPSD_PID:-}" ] && kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null || true
  [ -n "${KOVO_DEMO_KEEP:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
export KOVO_SIMBUS="$WORK/bus" KOVO_LOCK_DIR="$WORK/lock" KOVO_LOG_DIR="$WORK/log"
export KOVO_TIME_SCALE="${KOVO_TIME_SCALE:-0.01}" KOVO_RENOVA_DIR="$WORK/renova"
mkdir -p "$KOVO_SIMBUS" "$KOVO_LOG_DIR" "$KOVO_RENOVA_DIR"

"$BIN/printersim/kovo-printersim" --simbus "$KOVO_SIMBUS" --control "$WORK/sim.ctl" --model 40 --serial DEMO0001 --fw 1.00 &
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

echo "== a print job shown by statusmon"
SM="$BIN/statusmon/ui/statusmon"
SEND="$BIN/statusmon/driverside/statusmon-send"
SHOTS="${KOVO_DEMO_SHOTS:-$(mktemp -d /tmp/kovo-statusmon-shots.XXXXXX)}"
mkdir -p "$SHOTS"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  # Qt wants a private runtime folder; a headless session has none.
  if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$WORK/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
  fi
fi
PRINTER="Kovo Photo Printer P-450"
PORT=USB001
for lang in en_US.UTF-8 zh_TW.UTF-8; do
  echo "--- statusmon in $lang"
  KOVO_STATUSMON_DIR="$WORK/statusmon-$lang" KOVO_DRIVER_DIR="$PWD/$BIN/sample-driver" \
    KOVO_STATUSMON_SNAPSHOTS="$SHOTS" KOVO_TIME_SCALE=0.05 LANG="$lang" LC_ALL="$lang" \
    "$SM" /n "$PRINTER" /p "$PORT" /e k40 &
  SM_PID=$!
  export KOVO_STATUSMON_DIR="$WORK/statusmon-$lang"
  run "$SEND" --verbose --printer "$PRINTER" --port "$PORT" --wait 20000 \
    state dwDevModelSN=40 szPrinterName="$PRINTER" szPortName="$PORT" \
    szInfoText="Holiday photos.jpg" nPlane=4 nTotalPage=2 nTotalCopy=2 nPlaneNeedTime=2 \
    nPrepareTime=3 bShowProgressbar=1 bShowTemperature=1 \
    event MSG_DEVICE_STATUS 5 event MSG_DEVICE_STATUS 2 sleep 600 \
    event MSG_PRINT_ONE_PAGE 2 event MSG_RIBBON_COUNT 148 event MSG_TEMPERATURE 250 \
    event MSG_RELINK_USB 1 event MSG_RELINK_USB 0 sleep 300 \
    event MSG_PRINT_ONE_COPY 2 event MSG_PRINT_ONE_PAGE 1 event MSG_DEVICE_STATUS 3 sleep 300 \
    event MSG_JOB_FINISHED 0 ok
  wait "$SM_PID" || status=$?
  SM_PID=
done
. scripts/demo-cups.sh
echo "status window pictures: $SHOTS"
ls -R "$SHOTS"
exit "$status"
