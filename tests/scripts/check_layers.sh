#!/usr/bin/env bash
# Fails when a source file of a layer includes a header from a layer above its
# own, from another folder of the same layer, or from the tests' folders. The
# layers, from the bottom: process/ and content/ (what a file holds, read from its
# bytes alone), image/, listing/, tap/ and formats/, commands/, and
# the programs' folders diskimg/, diskimg-copy/, diskimg-convert/, diskimg-mount/ and diskimg-web/
# (the page). tests/, fuzz/, bench/ and demo/ may include anything.
#   tests/scripts/check_layers.sh [SOURCE_DIR]   (default: the current folder)
set -euo pipefail
cd "${1:-.}"

layers=(process content image listing tap formats commands diskimg diskimg-copy diskimg-convert diskimg-mount diskimg-web)
declare -A rank=([process]=0 [content]=0 [image]=1 [listing]=2 [tap]=3 [formats]=3 [commands]=4
  [diskimg]=5 [diskimg-copy]=5 [diskimg-convert]=5 [diskimg-mount]=5 [diskimg-web]=5)
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)/[^"]*"'

faults=0
for folder in "${layers[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    number=0
    while IFS= read -r line || [ -n "$line" ]; do
      number=$((number + 1))
      [[ $line =~ $include_pattern ]] || continue
      target=${BASH_REMATCH[1]}
      [ "$target" = "$folder" ] && continue
      if [ -n "${rank[$target]+set}" ]; then
        [ "${rank[$target]}" -lt "${rank[$folder]}" ] && continue
        why="$target/ is not below $folder/"
      elif [ -d "$target" ]; then
        why="$target/ is not a layer"
      else
        continue
      fi
      echo "$file:$number: ${line#"${line%%[![:space:]]*}"}: $why"
      faults=$((faults + 1))
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done

if [ "$faults" -gt 0 ]; then
  echo "layer check: $faults include(s) against the layers"
  exit 1
fi
echo "layer check: every include points down"
