#include "diskimg-copy/range.h"

#include <cstdio>

#include "commands/range_syntax.h"
#include "process/run_end.h"

void range_check(CopyRun& ctx) {
  const RangeSyntax range = parse_range(ctx.argument(3));
  if (range.refusal != nullptr) {
    std::puts(range.refusal);
    end_run(exit_usage);
  }
  ctx.range_first = range.first;
  ctx.range_last = range.last;
  ctx.range_first_text = range.first_text;
  ctx.range_last_text = range.last_text;
}
