#!/usr/bin/env bash
# The main job on the built-in printer emulator: a printer of model 40 with firmware 1.00 on a
# temporary virtual USB bus; a look at it through kovoctl; then renova reads the versions,
# updates the printer silently from a placeholder image 2.00 and reads them again.
# Then a short print job is played against statusmon with the driver-side tool statusmon-send
# (offscreen when there is no display), and pictures of its status window in English and
# Traditional Chinese are saved into a folder that the script prints. Last, a short job is printed
# through a private cupsd with the backend kovo to the emulator, and the monitor that the
# session agent starts for it (offscreen) leaves its pictures in the same folder.
# KOVO_TIME_SCALE (default 0.01 here) shrinks the protocol's waits and the burning time.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

BIN=build
WORK="$(mktemp -d)"
cleanup() {
  [ -n "${SIM_PID:-}" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null || true
  [ -n "${SM_PID:-}" ] && kill "$SM_PID" 2>/dev/null && wait "$SM_PID" 2>/dev/null || true
  [ -n "${AGENT_PID:-}" ] && kill "$AGENT_PID" 2>/dev/null && wait "$AGENT_PID" 2>/dev/null || true
  [ -n "${CUPSD_PID:-}" ] && kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null || true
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

echo "== a print job shown by statusmon"
SM="$BIN/statusmon/ui/statusmon"
SEND="$BIN/statusmon/driverside/statusmon-send"
SHOTS="${KOVO_DEMO_SHOTS:-$(mktemp -d /tmp/kovo-statusmon-shots.XXXXXX)}"
mkdir -p "$SHOTS"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
PRINTER="Kovo Photo Printer P-450"
PORT=USB001
for lang in en_US.UTF-8 zh_TW.UTF-8; do
  echo "--- statusmon in $lang"
  KOVO_STATUSMON_DIR="$WORK/statusmon-$lang" KOVO_DRIVER_DIR="$PWD/$BIN/sample-driver" \
    KOVO_STATUSMON_SNAPSHOTS="$SHOTS" KOVO_TIME_SCALE=0.05 LANG="$lang" LC_ALL="$lang" \
    "$SM" /n "$PRINTER" /p "$PORT" /e k40 &
  SM_PID=$!
  export KOVO_STATUSMON_DIR="$WORK/statusmon-$lang"
  run "$SEND" --printer "$PRINTER" --port "$PORT" --wait 20000 \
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
echo "== a print job through CUPS: the backend kovo, the session agent and the monitor"
# A private cupsd as this user (as root its helpers run as lp, the backend as root).
CD="$WORK/cupsd"
mkdir -p "$CD"/{cache,state,spool/tmp,log,serverbin/backend} "$WORK/run/$(id -u)"
chmod 755 "$WORK" "$CD"
chmod 700 "$WORK/run/$(id -u)"
ln -s /usr/lib/cups/daemon "$CD/serverbin/daemon"
install -m 700 "$BIN/cupsdriver/kovo" "$CD/serverbin/backend/kovo"
CUPS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  [ "$(id -u)" -eq 0 ] && printf 'User lp\nGroup lp\nSystemGroup root\n'
  printf 'ServerRoot %s\nCacheDir %s/cache\nStateDir %s/state\nRequestRoot %s/spool\n' "$CD" "$CD" "$CD" "$CD"
  printf 'TempDir %s/spool/tmp\nServerBin %s/serverbin\nDataDir /usr/share/cups\n' "$CD" "$CD"
  printf 'ErrorLog %s/log/error_log\nAccessLog %s/log/access_log\n' "$CD" "$CD"
  printf 'SetEnv KOVO_SIMBUS %s\nSetEnv KOVO_LOCK_DIR %s\n' "$KOVO_SIMBUS" "$KOVO_LOCK_DIR"
  printf 'SetEnv KOVO_TIME_SCALE %s\nSetEnv KOVO_RUNTIME_ROOT %s\n' "$KOVO_TIME_SCALE" "$WORK/run"
} >"$CD/cups-files.conf"
printf 'Listen 127.0.0.1:%s\nBrowsing No\nWebInterface No\nDefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n</Location>\n' \
  "$CUPS_PORT" >"$CD/cupsd.conf"
/usr/sbin/cupsd -f -c "$CD/cupsd.conf" -s "$CD/cups-files.conf" &
CUPSD_PID=$!
export CUPS_SERVER="127.0.0.1:$CUPS_PORT"
for _ in $(seq 100); do lpstat -r >/dev/null 2>&1 && break; sleep 0.1; done
XDG_RUNTIME_DIR="$WORK/run/$(id -u)" KOVO_STATUSMON_PROGRAM="$SM" KOVO_STATUSMON_SNAPSHOTS="$SHOTS" \
  KOVO_DRIVER_DIR="$PWD/$BIN/sample-driver" KOVO_STATUSMON_DIR= LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
  "$BIN/cupsdriver/statusmon-agent" &
AGENT_PID=$!
unset KOVO_STATUSMON_DIR
run lpinfo -v
run lpadmin -p KovoP450 -E -v 'kovo://usb/P-450?serial=DEMO0001' -P "$BIN/ppd/kovo-p450.ppd"
printf 'KOVO DEMO page 1\fKOVO DEMO page 2\f' >"$WORK/job.prn"
run lp -d KovoP450 -t "Demo card" -o raw "$WORK/job.prn"
for _ in $(seq 300); do [ -z "$(lpstat -o KovoP450)" ] && break; sleep 0.1; done
run lpstat -W completed -o KovoP450
run "$K" --model 40 version
for _ in $(seq 100); do [ -z "$(ls -A "$WORK/run/$(id -u)/kovo-statusmon" 2>/dev/null)" ] && break; sleep 0.1; done
echo "status window pictures: $SHOTS"
ls "$SHOTS"
exit "$status"
