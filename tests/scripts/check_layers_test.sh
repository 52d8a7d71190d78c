#!/usr/bin/env bash
# Runs the layer check over small trees: each case lays down one include and
# says whether the check must pass it or refuse it.
#   tests/scripts/check_layers_test.sh CHECK_SCRIPT
set -u
source "$(dirname "$0")/check_cases_lib.sh"

# file | line it holds | expected: pass or the start of the refusal
cases=(
  'listing/a.cpp|#include "image/disk.h"|pass'
  'image/a.cpp|#include "process/lock.h"|pass'
  'process/a.cpp|#include "process/unique_fd.h"|pass'
  'process/a.cpp|#include "image/disk.h"|process/a.cpp:2: #include "image/disk.h": image/ is not below process/'
  'process/a.h|#include "tap/block.h"|process/a.h:2: #include "tap/block.h": tap/ is not below process/'
  'commands/a.cpp|#include "tap/block.h"|pass'
  'diskimg-copy/a.cpp|#include "commands/check.h"|pass'
  'diskimg-convert/a.cpp|  #  include "formats/hfe.h"|pass'
  'tap/a.cpp|#include "tap/block.h"|pass'
  'tap/a.cpp|#include "local.h"|pass'
  'tap/a.cpp|#include <image/disk.h>|pass'
  'tests/a.cpp|#include "diskimg-copy/frontend.h"|pass'
  'fuzz/a.cpp|#include "diskimg-convert/main.h"|pass'
  'image/a.h|#include "listing/listing.h"|image/a.h:2: #include "listing/listing.h": listing/ is not below image/'
  'tap/a.cpp|#include "diskimg-copy/paths.h"|tap/a.cpp:2: #include "diskimg-copy/paths.h": diskimg-copy/ is not below tap/'
  'tap/a.cpp|#include "formats/mfm.h"|tap/a.cpp:2: #include "formats/mfm.h": formats/ is not below tap/'
  'formats/a.cpp|#include "tap/block.h"|formats/a.cpp:2: #include "tap/block.h": tap/ is not below formats/'
  'commands/a.cpp|#include "commands/x.h"|pass'
  'diskimg-convert/a.cpp|#include "diskimg-copy/usage.h"|diskimg-convert/a.cpp:2: #include "diskimg-copy/usage.h": diskimg-copy/ is not below diskimg-convert/'
  'diskimg-copy/a.cpp|#include "diskimg-convert/x.h"|diskimg-copy/a.cpp:2: #include "diskimg-convert/x.h": diskimg-convert/ is not below diskimg-copy/'
  'image/a.cpp|#include "tests/support/tools.h"|image/a.cpp:2: #include "tests/support/tools.h": tests/ is not a layer'
  'diskimg-mount/a.cpp|#include "tap/entry_tape.h"|pass'
  'tap/a.cpp|#include "diskimg-mount/folder.h"|tap/a.cpp:2: #include "diskimg-mount/folder.h": diskimg-mount/ is not below tap/'
  'diskimg-mount/a.cpp|#include "diskimg-copy/usage.h"|diskimg-mount/a.cpp:2: #include "diskimg-copy/usage.h": diskimg-copy/ is not below diskimg-mount/'
  'content/a.cpp|#include "content/screen.h"|pass'
  'commands/a.cpp|#include "content/basic_listing.h"|pass'
  'diskimg-web/a.cpp|#include "content/screen.h"|pass'
  'content/a.cpp|#include "process/lock.h"|content/a.cpp:2: #include "process/lock.h": process/ is not below content/'
  'content/a.h|#include "image/disk.h"|content/a.h:2: #include "image/disk.h": image/ is not below content/'
  'process/a.cpp|#include "content/screen.h"|process/a.cpp:2: #include "content/screen.h": content/ is not below process/'
)

run_check_cases "$1" "layer check: 1 include(s) against the layers" process content image listing tap formats commands diskimg-copy diskimg-convert diskimg-mount diskimg-web tests fuzz
