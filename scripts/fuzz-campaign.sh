#!/usr/bin/env bash
# A long fuzzing campaign: builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs them
# one after the other, each for the given time, then prints executions and speed per target.
#
#   scripts/fuzz-campaign.sh SECONDS [TARGET...]     e.g. scripts/fuzz-campaign.sh 600 fuzz_ini
#
# KOVO_FUZZ_RUNS=N stops a target after N executions instead (SECONDS still bounds it).
# Inputs that crash land in build-fuzz/findings-<target>/; the grown corpus stays in
# build-fuzz/corpus-<target>/ for the next campaign. Exits non-zero when any target found one.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] && [[ "$1" =~ ^[0-9]+$ ]] || { echo "usage: $0 SECONDS [TARGET...]" >&2; exit 2; }
seconds="$1"
shift
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKOVO_WERROR=ON -DKOVO_FUZZ=ON -DKOVO_BUILD_TESTS=OFF -DKOVO_BUILD_BENCH=OFF \
  -DKOVO_BUILD_QT=OFF >/dev/null
cmake --build build-fuzz -j "${KOVO_JOBS:-$(nproc)}" --target kovo_fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in build-fuzz/fuzz/fuzz_*; do [ -x "$f" ] && targets+=("$(basename "$f")"); done
fi

failed=0
summary=""
for name in "${targets[@]}"; do
  bin="build-fuzz/fuzz/$name"
  [ -x "$bin" ] || { echo "no such target: $name" >&2; failed=1; continue; }
  seeds="fuzz/corpus/${name#fuzz_}"
  corpus="build-fuzz/corpus-$name"
  findings="build-fuzz/findings-$name"
  log="build-fuzz/campaign-$name.log"
  mkdir -p "$corpus" "$findings"
  echo "== $name (${seconds}s)"
  rc=0
  # Only one job at a time: the machine is shared and the figures should be comparable.
  "$bin" -max_total_time="$seconds" ${KOVO_FUZZ_RUNS:+-runs="$KOVO_FUZZ_RUNS"} \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
    $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1 || rc=$?
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)"
  result="clean"
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
    result="FINDING (see $log and $findings/)"
    failed=1
  fi
  line="$(printf '%-20s %12s execs %8s/s  %s' "$name" "${execs:-?}" "${speed:-?}" "$result")"
  echo "$line"
  summary+="$line"$'\n'
done

echo "== summary"
printf '%s' "$summary"
exit "$failed"
