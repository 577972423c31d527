#!/usr/bin/env bash
# The layering check judges small trees outside any checkout: it must reject what it exists to
# reject, and refuse to pass when it finds nothing to look at.
#   check_layers_test.sh CHECK_LAYERS_SCRIPT
set -euo pipefail
check="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME WANTED_RC: runs the check on $work/NAME
expect() {
  local rc=0
  bash "$check" "$work/$1" >"$work/$1.out" 2>&1 || rc=$?
  if [ "$rc" -ne "$2" ]; then
    echo "FAIL $1: exit $rc, wanted $2"
    sed 's/^/  /' "$work/$1.out"
    failures=$((failures + 1))
  fi
}
put() { mkdir -p "$(dirname "$1")" && printf '%s\n' "$2" >"$1"; }

put "$work/clean/model/a.h" '#include "platform/clock.h"'
put "$work/clean/statusmon/engine/e.h" '#include "statusmon/engine/f.h"'
put "$work/clean/statusmon/ui/w.h" '#include "statusmon/engine/e.h"'
expect clean 0

put "$work/upward/model/a.h" '#include "usblink/usb_link.h"'
expect upward 1

put "$work/engine_ui/renova/engine/e.cpp" '#include "renova/ui/renova_dlg.h"'
expect engine_ui 1

put "$work/engine_app/statusmon/engine/e.cpp" '#include "statusmon/driverside/client.h"'
expect engine_app 1

mkdir -p "$work/empty/model"
put "$work/empty/model/notes.txt" 'no sources here'
expect empty 2

mkdir -p "$work/empty_engine/renova/engine"
put "$work/empty_engine/renova/ui/w.h" '#include "renova/engine/e.h"'
put "$work/empty_engine/renova/engine/notes.txt" 'no sources here'
expect empty_engine 2

# A listing that fails is not a clean folder. This git lists as find would, except usblink/,
# whose upward include must then not pass unseen.
put "$work/bin/git" '#!/usr/bin/env bash
[ "$1" = ls-files ] || exit 0
[ "$3" = usblink ] && { echo "listing broken" >&2; exit 128; }
find "$3" -type f'
chmod +x "$work/bin/git"
put "$work/broken_git/model/a.h" '#include "platform/clock.h"'
put "$work/broken_git/usblink/u.h" '#include "protocol/velcmd.h"'
rc=0
PATH="$work/bin:$PATH" bash "$check" "$work/broken_git" >"$work/broken_git.out" 2>&1 || rc=$?
if [ "$rc" -eq 0 ]; then
  echo "FAIL broken_git: passed although a listing failed"
  failures=$((failures + 1))
fi

exit $((failures > 0))
