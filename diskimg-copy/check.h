// diskimg-copy's -k and -kf: the directory checks, and their reports.
#pragma once

#include "diskimg-copy/copy_run.h"
#include "image/disk.h"

// Reports duplicate directory records and wrong bytes in the directory sectors.
void diskcheck(CopyRun& ctx);

// Runs the checks of diskcheck; when all they found are orphan continuation
// records and every entry chain matches its length, frees those records as -d
// frees a dir entry. Anything else found, and nothing is freed.
void diskcheckfree(CopyRun& ctx);
