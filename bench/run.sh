#!/bin/bash
# Times every command of diskimg-copy on a full disk (all 77 data tracks in use)
# beside the floor of moving the same bytes with cat, cp or dd, and counts the
# file system calls of one run of each command; then times -l, -x, -w and -d
# beside cpmtools' cpmls, cpmcp (out of the image and into it) and cpmrm on the
# same files in a CP/M image of the same size, with the flushes of each. Prints two Markdown tables on standard output;
# hyperfine's own report goes to standard error.
#
# Usage: bench/run.sh [build folder]      (default: build-bench)
#
# Run by hand only: it takes a minute or two and its times depend on the machine.
# It works in a folder inside the build folder (bench/common.sh).
set -euo pipefail

# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
bench_setup "${1:-}" diskimg-copy make-full-tap
tool="$build/diskimg-copy"

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Fixtures: a .TAP file whose files need all 77 tracks, written into a blank disk;
# the data of its files as files of their own, in the folder data.
mkdir data
files=$("$build/bench/make-full-tap" full.tap data)
last=$((files - 1))
"$tool" -c blank.img >/dev/null
cp blank.img disk.img
"$tool" -w disk.img full.tap >/dev/null
used=$("$tool" -l disk.img -deb | grep '^trk\. ' | cut -c10- | grep -o 1 | wc -l)
[ "$used" = 77 ] || fail "the full disk has $used dir entries in use, not 77"
"$tool" -x disk.img "0-$last" >/dev/null
cmp -s disk/loader.tap full.tap || fail "extracting the full disk does not give back its .TAP file"
cp disk.img deleted.img
"$tool" -d deleted.img "0-$last" >/dev/null
cmp -s deleted.img blank.img || fail "deleting everything does not give a blank disk"
rm -rf disk deleted.img
# -i takes only an image in sector-ID order: the copy -di makes of the full disk.
"$tool" -di disk.img >/dev/null
mv disk_deinterleaved.img flat.img

fresh() { echo "sh -c 'cp $1 work.img && sync work.img'"; }
# Writes file $1 (or its first $2 bytes) into work.img in place, as the in-place
# commands do: cp would truncate the image and allocate it again.
into_image() { echo "dd if=$1 of=work.img bs=${2:-1M} count=1 conv=notrunc${3:-} status=none"; }

# One row per command: name | command | prepare | floor | floor prepare | floor with one flush
# (for the commands that change an image in place).
# The in-place commands get a fresh, flushed copy of their image before every run,
# so that each run flushes only its own writes; so do their floors.
rows=(
  "-l|$tool -l disk.img|true|cat disk.img|true|"
  "-l -deb|$tool -l disk.img -deb|true|cat disk.img|true|"
  "-x 0-$last|$tool -x disk.img 0-$last|rm -rf disk|cp disk.img copy.img|rm -f copy.img|"
  "-w|$tool -w work.img full.tap|$(fresh blank.img)|$(into_image full.tap)|$(fresh blank.img)|$(into_image full.tap '' ,fsync)"
  "-d 0-$last|$tool -d work.img 0-$last|$(fresh disk.img)|$(into_image blank.img)|$(fresh disk.img)|$(into_image blank.img '' ,fsync)"
  "-r1 0-$last|$tool -r1 work.img 0-$last|$(fresh disk.img)|$(into_image disk.img 77)|$(fresh disk.img)|$(into_image disk.img 77 ,fsync)"
  "-i|$tool -i flat.img|rm -f flat_interleaved.img|cp flat.img copy.img|rm -f copy.img|"
  "-di|$tool -di disk.img|rm -f disk_deinterleaved.img|cp disk.img copy.img|rm -f copy.img|"
  "-k|$tool -k disk.img|true|cat disk.img|true|"
  "-c|$tool -c new.img|rm -f new.img|cp blank.img copy.img|rm -f copy.img|"
)
syscalls=(read write pread64 pwrite64 fsync openat flock renameat2 ioctl)

# The floor as the table shows it: the dd commands by what they write in place.
floor_label() {
  case "$1" in
    dd*bs=1M*) echo "$1" | awk '{ sub("if=", "", $2); print "`dd` of " $2 " in place" }' ;;
    dd*) echo "$1" | awk '{ sub("bs=", "", $4); print "`dd` of " $4 " bytes in place" }' ;;
    *) echo "\`$1\`" ;;
  esac
}

table="| Command | Median | Floor | Floor median | × floor | Floor + 1 fsync |"
table+=$(printf ' %s |' "${syscalls[@]}")$'\n'
table+="|---|---:|---|---:|---:|---:|"$(printf -- '---:|%.0s' "${syscalls[@]}")$'\n'
for row in "${rows[@]}"; do
  IFS='|' read -r name command prepare floor floor_prepare durable <<<"$row"
  args=(--prepare "$prepare" -n "diskimg-copy $name" "$command"
    --prepare "$floor_prepare" -n "$floor" "$floor")
  [ -n "$durable" ] && args+=(--prepare "$floor_prepare" -n "${durable//,/+}" "$durable")
  hyperfine -N --warmup 3 --min-runs 10 --export-csv times.csv "${args[@]}" >&2
  median=$(median_ms times.csv 1)
  floor_median=$(median_ms times.csv 2)
  durable_median="–"
  [ -n "$durable" ] && durable_median="$(median_ms times.csv 3) ms"
  ratio=$(awk -v a="$median" -v b="$floor_median" 'BEGIN { printf "%.1f", a / b }')
  table+="| \`$name\` | $median ms | $(floor_label "$floor") | $floor_median ms | $ratio | $durable_median |"
  table+=$(count_calls "$command" "$prepare")$'\n'
done

printf '%s' "$table"
echo
echo "Full disk: $files files on 77 tracks. $(machine_line)"

# The same files with cpmtools, in tape order, on a CP/M disk of 737280 bytes
# (cpm86-720: 160 tracks of 9 sectors of 512 bytes), blank and holding them all.
format=cpm86-720
names=(loader)
for ((n = 1; n < files; n++)); do names+=("file$n"); done
host_files=$(printf 'data/%s.bin ' "${names[@]}")
cpm_files=$(printf '0:%s.bin ' "${names[@]}")
head -c 737280 /dev/zero | tr '\0' '\345' >blank.cpm
mkfs.cpm -f "$format" blank.cpm
cp blank.cpm full.cpm
# shellcheck disable=SC2086  # the file names are split into words on purpose
cpmcp -f "$format" full.cpm $host_files 0:
[ "$(cpmls -f "$format" full.cpm | grep -c '\.bin$')" = "$files" ] ||
  fail "the CP/M disk does not hold the $files files"

# One row per pair: name | command | prepare | cpmtools command | its prepare.
pairs=(
  "-l|$tool -l disk.img|true|cpmls -f $format full.cpm|true"
  "-x 0-$last|$tool -x disk.img 0-$last|rm -rf disk|cpmcp -f $format full.cpm $cpm_files out/|sh -c 'rm -rf out && mkdir out'"
  "-w|$tool -w work.img full.tap|$(fresh blank.img)|cpmcp -f $format work.cpm $host_files 0:|sh -c 'cp blank.cpm work.cpm && sync work.cpm'"
  "-d 0-$last|$tool -d work.img 0-$last|$(fresh disk.img)|cpmrm -f $format work.cpm $cpm_files|sh -c 'cp full.cpm work.cpm && sync work.cpm'"
)
syscalls=(fsync fdatasync sync_file_range)
most=$((2 * files))
cpm_table="| Command | Median | Flushes | cpmtools | Median | Flushes | × cpmtools |"$'\n'
cpm_table+="|---|---:|---:|---|---:|---:|---:|"$'\n'
for pair in "${pairs[@]}"; do
  IFS='|' read -r name command prepare cpm_command cpm_prepare <<<"$pair"
  hyperfine -N --warmup 3 --min-runs 10 --export-csv times.csv \
    --prepare "$prepare" -n "diskimg-copy $name" "$command" \
    --prepare "$cpm_prepare" -n "${cpm_command%% *}" "$cpm_command" >&2
  median=$(median_ms times.csv 1)
  cpm_median=$(median_ms times.csv 2)
  read -r fsync fdatasync sync_range <<<"$(count_calls "$command" "$prepare" | tr '|' ' ')"
  read -r cpm_fsync cpm_fdatasync cpm_sync_range <<<"$(count_calls "$cpm_command" "$cpm_prepare" | tr '|' ' ')"
  [ $((fdatasync + sync_range)) = 0 ] || fail "$name flushes by other calls than fsync"
  [ "$fsync" -le "$most" ] || fail "$name makes $fsync flushes, more than two per file"
  # A deletion commits the whole range with one flush and covers the rest with one more.
  [ "$name" != "-d 0-$last" ] || [ "$fsync" = 2 ] || fail "$name makes $fsync flushes, not two"
  ratio=$(awk -v a="$median" -v b="$cpm_median" 'BEGIN { printf "%.1f", a / b }')
  cpm_flushes=$((cpm_fsync + cpm_fdatasync + cpm_sync_range))
  cpm_table+="| \`$name\` | $median ms | $fsync | \`${cpm_command%% *}\` | $cpm_median ms | $cpm_flushes | $ratio |"$'\n'
done

echo
printf '%s' "$cpm_table"
echo
echo "The same $files files on a CP/M disk of the same size ($format), cpmtools $(dpkg-query -W -f '${Version}' cpmtools)."
