#include "commands/range_edit.h"

#include "image/catalog.h"
#include "image/image_io.h"
#include "process/interrupt.h"

bool begin_range(RunContext& ctx, std::uint8_t first, std::uint8_t last, const char* routine,
                 RangeObserver& seen, RangeResult& result) {
  if (Failure refused = catalog_range_refusal(ctx.catalog, first, last)) {
    result.failure = refused.kind;
    result.reason = std::move(refused.reason);
    return false;
  }
  if (image_writer(ctx, routine) == nullptr) {
    result.failure = RunFailure::write_failed;
    return false;
  }
  result.started = true;
  seen.range_begins(first, last);
  return true;
}

void count_entry(RangeResult& result, const RunContext& ctx, std::int32_t errors_before) {
  if (ctx.io_error_count == errors_before) {
    ++result.done;
  } else {
    ++result.failed_entries;
    result.failure = RunFailure::write_failed;
  }
}

RangeResult edit_range(RunContext& ctx, std::uint8_t first, std::uint8_t last, const char* routine,
                       RangeObserver& seen, const std::function<void(std::uint8_t c)>& edit_entry) {
  RangeResult result;
  if (!begin_range(ctx, first, last, routine, seen, result)) return result;
  // A stop signal waits until the catalog entry in progress is done.
  const SignalHold hold;
  for (int c = first; c <= last; ++c) {
    const std::int32_t errors_before = ctx.io_error_count;
    edit_entry(static_cast<std::uint8_t>(c));
    count_entry(result, ctx, errors_before);
    stop_if_interrupted([&] { seen.range_interrupted(first, static_cast<std::uint8_t>(c), last); });
  }
  end_image_writes(ctx);
  return result;
}

std::string range_interruption_text(std::uint8_t first, std::uint8_t done, std::uint8_t last,
                                    const char* undone) {
  const std::string rest =
      done == last ? "none left" : entry_numbers_text(done + 1, last) + " not " + undone;
  return "Interrupted: " + catalog_entries_text(first, done) + " done, " + rest + ".";
}
