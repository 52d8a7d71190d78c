#!/usr/bin/env bash
# Fails when a source file below the programs writes to standard output directly:
# a call of printf, vprintf, puts or putchar, std::cout, or the name stdout. There
# a routine prints through the stream of its run (RunContext::out) or one it is
# handed, or returns its text, so that another program can take the text where it
# wants it. Text after // on a line is a comment and not looked at.
#   tests/scripts/check_output.sh [SOURCE_DIR]   (default: the current folder)
set -euo pipefail
cd "${1:-.}"

folders=(process image listing tap commands formats)
# The one line allowed to name standard output, as "file|line without its
# indentation": the default of the run's stream, which a program may replace.
allowed=('image/disk.h|std::FILE* out = stdout;')
use_pattern='(^|[^[:alnum:]_])((v?printf|puts|putchar)[[:space:]]*\(|std::cout|stdout([^[:alnum:]_]|$))'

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
      echo "$file:$number: ${line#"${line%%[![:space:]]*}"}: writes to standard output"
      faults=$((faults + 1))
    done <"$file"
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
done

if [ "$faults" -gt 0 ]; then
  echo "output check: $faults direct use(s) of standard output"
  exit 1
fi
echo "output check: no direct use of standard output"
