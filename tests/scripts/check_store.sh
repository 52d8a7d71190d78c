#!/usr/bin/env bash
# Fails when a source file of the libraries or the programs reads, writes or
# flushes a file by its descriptor with pread, pwrite, fsync or fdatasync, but
# for the few that do so on files that are no disk. A disk is read and written
# only through its store (image/store.h): the file store is the one place that
# calls them on an image. Text after // on a line is a comment and not looked at.
#   tests/scripts/check_store.sh [SOURCE_DIR]   (default: the current folder)
set -euo pipefail
cd "${1:-.}"

folders=(process content image listing tap formats commands diskimg-copy diskimg-convert
  diskimg-mount diskimg-web diskimg)
# The files allowed: the file store itself, the output files a process makes and
# flushes, the readers of a tape file, and diskimg's reading and atomic writing
# of a whole image file in any of its formats (the disk itself is in memory).
allowed=(
  image/file_store.cpp
  process/output_file.cpp
  tap/tape_source.cpp
  tap/write.cpp
  diskimg/disk_access.cpp
)
call_pattern='(^|[^[:alnum:]_])(pread|pwrite|pread64|pwrite64|fsync|fdatasync)[[:space:]]*\('

faults=0
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    for exempt in "${allowed[@]}"; do
      [ "$file" = "$exempt" ] && continue 2
    done
    number=0
    while IFS= read -r line || [ -n "$line" ]; do
      number=$((number + 1))
      code=${line%%//*}
      [[ $code =~ $call_pattern ]] || continue
      echo "$file:$number: ${line#"${line%%[![:space:]]*}"}: reads or writes a disk past its store"
      faults=$((faults + 1))
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done

if [ "$faults" -gt 0 ]; then
  echo "store check: $faults call(s) past the disk's store"
  exit 1
fi
echo "store check: every disk is read and written through its store"
