#!/usr/bin/env bash
# Every folder of the product includes only from itself and from the folders below it, so a
# change low in the stack never needs anything above it.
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
  [cupsdriver]=7
  [tools]=8
)
bad=0
for folder in "${!rank[@]}"; do
  while IFS= read -r file; do
    while IFS= read -r root; do
      [ -n "$root" ] || continue
      r="${rank[$root]:-}"
      [ -n "$r" ] || continue  # generated files and third-party headers
      if [ "$root" != "$folder" ] && [ "$r" -ge "${rank[$folder]}" ]; then
        echo "$file includes from $root/, which is not below $folder/"
        bad=1
      fi
    done < <(sed -n 's|^#include "\([^/"]*\)/.*|\1|p' "$file" | sort -u)
  done < <(git ls-files "$folder" 2>/dev/null | grep -E '\.(h|cpp)$' || true)
done
exit $bad
