#include "support/block_moves.h"

#include <fcntl.h>

#include <cerrno>

#include "diskimg-copy/render_run.h"
#include "image/image_io.h"
#include "image/transfer.h"
#include "process/run_end.h"

void readblock(CopyRun& ctx, std::uint8_t block, std::uint16_t size, std::uint8_t& checksum) {
  if (const Failure refused = begin_track_move(ctx, TrackMove::read, block, size, "readblock"))
    end_with(refused);
  // An extraction keeps its .TAP file open from its first write to its end; a
  // call on its own opens the file at tap_path and closes it again.
  const bool own_tap = !ctx.tape_fd.valid();
  if (own_tap) {
    ctx.tape_fd.reset(::open(ctx.tap_path.c_str(), O_WRONLY | O_APPEND));
    if (!ctx.tape_fd.valid()) {
      tell_fault(ctx, IoFault{IoFault::Kind::open, errno, "readblock", "tap_file_descrptr"});
      end_run();
    }
  }
  append_track_data(ctx, ctx.tape_fd.get(), block, size, checksum);
  if (own_tap) close_checked(ctx, ctx.tape_fd, "readblock", "tap_file_descrptr");
}

bool writeblock(CopyRun& ctx, std::uint8_t block, std::span<const std::uint8_t> bytes) {
  const auto size = static_cast<std::uint16_t>(bytes.size());
  if (const Failure refused = begin_track_move(ctx, TrackMove::write, block, size, "writeblock"))
    end_with(refused);
  return write_track_data(ctx, block, bytes);
}
