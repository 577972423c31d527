#!/usr/bin/env bash
# Every folder of the product includes only from itself and from the folders below it, so a
# change low in the stack never needs anything above it. Within a program, engine/ stays free of
# the program's other folders (ui/, app/, ...), so the engine builds and tests without Qt.
#   check_layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
# Folder -> layer; a folder may include from its own layer's folder and from lower layers.
declare -A rank=(
  [data]=0 [platform]=0
  [model]=1 [diaglog]=1
  [usblink]=2
  [protocol]=3
  [localisation]=4
  [printersim]=5
  [renova]=6 [statusmon]=6
  [printcore]=7
  [cupsdriver]=8 [printerapp]=8
  [tools]=9
)
programs=(renova statusmon)
# Sources come from git when this is a checkout, else from the tree (a source archive). A
# listing that fails fails the check: taken as empty it would pass unseen.
list_sources() {
  local all
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    all=$(git ls-files -- "$1") || return
  else
    all=$(find "$1" -type f) || return
  fi
  [ -n "$all" ] || return 0
  # grep's 1 means no match, which is an empty list rather than an error.
  printf '%s\n' "$all" | grep -E '\.(h|cpp)$' || [ $? -eq 1 ]
}
bad=0
seen=0
for folder in "${!rank[@]}"; do
  [ -d "$folder" ] || continue
  files=$(list_sources "$folder") || { echo "cannot list the sources of $folder/"; exit 2; }
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    seen=$((seen + 1))
    while IFS= read -r root; do
      [ -n "$root" ] || continue
      r="${rank[$root]:-}"
      [ -n "$r" ] || continue  # generated files and third-party headers
      if [ "$root" != "$folder" ] && [ "$r" -ge "${rank[$folder]}" ]; then
        echo "$file includes from $root/, which is not below $folder/"
        bad=1
      fi
    done < <(sed -n 's|^#include "\([^/"]*\)/.*|\1|p' "$file" | sort -u)
  done <<<"$files"
done
for program in "${programs[@]}"; do
  [ -d "$program/engine" ] || continue
  files=$(list_sources "$program/engine") || {
    echo "cannot list the sources of $program/engine/"
    exit 2
  }
  if [ -z "$files" ]; then
    echo "no source files found under $program/engine; its includes were not checked"
    exit 2
  fi
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    while IFS= read -r sub; do
      if [ "$sub" != engine ]; then
        echo "$file includes from $program/$sub/, which an engine must not use"
        bad=1
      fi
    done < <(sed -n "s|^#include \"$program/\\([^/\"]*\\)/.*|\\1|p" "$file" | sort -u)
  done <<<"$files"
done
# An empty listing means the check looked in the wrong place, not that the tree is clean.
if [ "$seen" -eq 0 ]; then
  echo "no source files found under $PWD; nothing was checked"
  exit 2
fi
exit $bad
