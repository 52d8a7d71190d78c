#!/usr/bin/env bash
# Fails when a source file below the programs prints: a call of the printf or
# puts families, putc, putchar, fwrite or perror on any stream, std::cout,
# std::cerr or std::clog, or the names stdout and stderr. Below the programs a
# routine returns what it found and its failure as values, or tells an observer
# as it goes; the programs decide what is printed, and where. Writing a file's
# own bytes is no printing: the lines allowed for that are listed below. Text
# after // on a line is a comment and not looked at.
#   tests/scripts/check_output.sh [SOURCE_DIR]   (default: the current folder)
set -euo pipefail
cd "${1:-.}"

folders=(process content image listing tap commands formats)
# The lines allowed, as "file|line without its indentation": none prints a
# report. The extraction's log is a file the user asked for, and the line of an
# I/O fault goes into it as the file's own bytes, beside the fault that the run's
# observer tells the program.
allowed=(
  'image/image_io.cpp|std::fwrite(line.data(), 1, line.size(), ctx.log_file.get());'
)
use_pattern='(^|[^[:alnum:]_])((v?f?printf|f?puts|f?putc|putchar|fwrite|perror|v?dprintf)[[:space:]]*\(|std::(cout|cerr|clog)|(stdout|stderr)([^[:alnum:]_]|$))'

faults=0
for folder in "${folders[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    number=0
    while IFS= read -r line || [ -n "$line" ]; do
      number=$((number + 1))
      code=${line%%//*}
      [[ $code =~ $use_pattern ]] || continue
      trimmed=${code#"${code%%[![:space:]]*}"}
      trimmed=${trimmed%"${trimmed##*[![:space:]]}"}
      for exempt in "${allowed[@]}"; do
        [ "$file|$trimmed" = "$exempt" ] && continue 2
      done
      echo "$file:$number: ${line#"${line%%[![:space:]]*}"}: prints below the programs"
      faults=$((faults + 1))
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done

if [ "$faults" -gt 0 ]; then
  echo "output check: $faults print(s) below the programs"
  exit 1
fi
echo "output check: nothing below the programs prints"
