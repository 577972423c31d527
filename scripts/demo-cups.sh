# Sourced by run-demo.sh (WORK, BIN, SHOTS, KOVO_SIMBUS and run are its own): a print job
# through a private cupsd whose backend `kovo` really runs, to the emulated printer DEMO0001, with
# the session agent bringing up the monitor for it. The system's own cupsd is never touched.

echo "== a print job through CUPS, with the monitor in the session"
CUPS_DIR="$WORK/cups"
mkdir -p "$CUPS_DIR"/{cache,state,spool/tmp,log,serverbin/backend,serverbin/filter,serverbin/daemon}
chmod 0755 "$WORK" "$CUPS_DIR"
# cupsd starts every back end through cups-exec, and lpinfo asks them through cups-deviced.
ln -s /usr/lib/cups/daemon/cups-exec /usr/lib/cups/daemon/cups-deviced "$CUPS_DIR/serverbin/daemon/"
# 0700, as installed: a cupsd running as root runs it as root.
install -m 0700 "$BIN/cupsdriver/kovo" "$CUPS_DIR/serverbin/backend/kovo"

# As root the job belongs to nobody, whose session the agent stands for; otherwise to us.
if [ "$(id -u)" -eq 0 ]; then
  JOB_USER=nobody
  AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  FILES="User lp
Group lp
SystemGroup root
"
else
  JOB_USER="$(id -un)"
  AS_USER=()
  FILES=""
fi
# A cupsd of an ordinary user lets every local client add queues (it has no administrators);
# one run as root keeps the administration to root.
OPEN_POLICY=""
if [ "$(id -u)" -ne 0 ]; then
  OPEN_POLICY="<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>"
fi
RUNTIME_ROOT="$WORK/run-user"
SESSION="$RUNTIME_ROOT/$(id -u "$JOB_USER")"
# The monitor draws into a folder of the job's user inside ours; the pictures are copied to
# SHOTS afterwards, so that no folder the caller chose changes its owner or mode.
AGENT_SHOTS="$WORK/agent-shots"
mkdir -p "$SESSION" "$AGENT_SHOTS" "$SHOTS/cups"
chmod 0755 "$RUNTIME_ROOT"
chmod 0700 "$SESSION"
chown "$JOB_USER" "$SESSION" "$AGENT_SHOTS"

cat >"$CUPS_DIR/cups-files.conf" <<EOF
${FILES}ServerRoot $CUPS_DIR
CacheDir $CUPS_DIR/cache
StateDir $CUPS_DIR/state
RequestRoot $CUPS_DIR/spool
TempDir $CUPS_DIR/spool/tmp
ServerBin $CUPS_DIR/serverbin
DataDir /usr/share/cups
AccessLog $CUPS_DIR/log/access_log
ErrorLog $CUPS_DIR/log/error_log
PageLog $CUPS_DIR/log/page_log
SetEnv KOVO_SIMBUS $KOVO_SIMBUS
SetEnv KOVO_LOCK_DIR $KOVO_LOCK_DIR
SetEnv KOVO_TIME_SCALE $KOVO_TIME_SCALE
SetEnv KOVO_RUNTIME_ROOT $RUNTIME_ROOT
EOF

# A loopback port nobody listens on; cupsd is tried on a few in case one is taken meanwhile.
for _ in 1 2 3 4 5; do
  PORT=$((20000 + RANDOM % 20000))
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && continue
  cat >"$CUPS_DIR/cupsd.conf" <<EOF
Listen 127.0.0.1:$PORT
LogLevel ${KOVO_DEMO_CUPS_LOGLEVEL:-info}
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
$OPEN_POLICY
EOF
  /usr/sbin/cupsd -f -c "$CUPS_DIR/cupsd.conf" -s "$CUPS_DIR/cups-files.conf" \
    >"$CUPS_DIR/log/cupsd.out" 2>&1 &
  CUPSD_PID=$!
  export CUPS_SERVER="127.0.0.1:$PORT"
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
    sleep 0.05
  done
  kill -0 "$CUPSD_PID" 2>/dev/null && break
  CUPSD_PID=
done
if [ -z "${CUPSD_PID:-}" ]; then
  echo "cupsd did not start:" && cat "$CUPS_DIR/log/cupsd.out" "$CUPS_DIR/log/error_log" 2>/dev/null
  status=1
  return
fi

run lpinfo --include-schemes kovo -v
URI="$(lpinfo --include-schemes kovo -v | awk '/serial=DEMO0001/ {print $2; exit}')"
run lpadmin -p kovo_demo -E -v "$URI" -P "$BIN/ppd/kovo-p450.ppd"

# The user's session: its agent starts the monitor for the queue's first job (offscreen without
# a display) and saves a picture of its window.
env -u KOVO_STATUSMON_DIR XDG_RUNTIME_DIR="$SESSION" KOVO_STATUSMON_PROGRAM="$PWD/$BIN/statusmon/ui/statusmon" \
  KOVO_DRIVER_DIR="$PWD/$BIN/sample-driver" KOVO_STATUSMON_SNAPSHOTS="$AGENT_SHOTS" \
  KOVO_TIME_SCALE=0.05 LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 \
  "${AS_USER[@]}" "$PWD/$BIN/cupsdriver/statusmon-agent" &
AGENT_PID=$!
for _ in $(seq 100); do [ -S "$SESSION/kovo-agent/agent.sock" ] && break; sleep 0.05; done

# Three pages by the emulator's convention (a form feed ends a page).
JOB="$WORK/cards.prn"
for page in 1 2 3; do printf 'KOVO card page %s\f' "$page"; done >"$JOB"
chmod 0644 "$JOB"
LP=(lp -d kovo_demo -t "Membership cards" -o raw "$JOB")
[ "$(id -u)" -eq 0 ] && LP=(lp -U "$JOB_USER" -d kovo_demo -t "Membership cards" -o raw "$JOB")
run "${LP[@]}"
for _ in $(seq 600); do [ -z "$(lpstat -o kovo_demo)" ] && break; sleep 0.05; done
run lpstat -W completed -o kovo_demo
echo "\$ kovo-printersim --send 'printdata DEMO0001'   (what the printer received; $(wc -c <"$JOB") bytes sent)"
"$BIN/printersim/kovo-printersim" --control "$WORK/sim.ctl" --send 'printdata DEMO0001'
cp "$AGENT_SHOTS"/*.png "$SHOTS/cups/" 2>/dev/null || true
if ! ls "$SHOTS/cups" | grep -q png; then
  echo "the monitor did not appear for the job (the private cupsd's log: KOVO_DEMO_KEEP=1)"
  status=1
fi

kill "$AGENT_PID" 2>/dev/null && wait "$AGENT_PID" 2>/dev/null || true
AGENT_PID=
kill "$CUPSD_PID" 2>/dev/null && wait "$CUPSD_PID" 2>/dev/null || true
CUPSD_PID=
unset CUPS_SERVER
