#!/usr/bin/env bash
# Runs the store check over small trees: each case lays down one line of code
# and says whether the check must pass it or refuse it.
#   tests/scripts/check_store_test.sh CHECK_SCRIPT
set -u
source "$(dirname "$0")/check_cases_lib.sh"

# file | line it holds | expected: pass or the start of the refusal
cases=(
  'image/file_store.cpp|  return ::pread(fd, into.data(), into.size(), at);|pass'
  'process/output_file.cpp|  if (fsync(fd_) != 0) return fail(Step::flush, errno);|pass'
  'tap/tape_source.cpp|  const ssize_t n = ::pread(fd, buffer, count, at);|pass'
  'commands/a.cpp|  const ssize_t got = disk.read_at(track, at);|pass'
  'commands/a.cpp|  // ::pread(fd, b, n, 0) in a comment|pass'
  'tests/a.cpp|  ::pwrite(fd, b, n, 0);|pass'
  'commands/a.cpp|  ::pread(fd, b, n, 0);|commands/a.cpp:2: ::pread(fd, b, n, 0);: reads or writes a disk past its store'
  'diskimg-mount/a.cpp|  pwrite(fd, b, n, at);|diskimg-mount/a.cpp:2: pwrite(fd, b, n, at);: reads or writes a disk past its store'
  'diskimg-web/a.cpp|  ::fsync(fd);|diskimg-web/a.cpp:2: ::fsync(fd);: reads or writes a disk past its store'
  'image/catalog.cpp|  if (::fdatasync(fd) != 0) return errno;|image/catalog.cpp:2: if (::fdatasync(fd) != 0) return errno;: reads or writes a disk past its store'
  'tap/entry_tape.cpp|  ::pread64(fd, b, n, 0);|tap/entry_tape.cpp:2: ::pread64(fd, b, n, 0);: reads or writes a disk past its store'
)

run_check_cases "$1" "store check: 1 call(s) past the disk's store" process image tap commands diskimg-mount diskimg-web tests
