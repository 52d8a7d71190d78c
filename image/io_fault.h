// A failed open, read, write, flush or close of a file a routine works on, as a
// value, and the observer a routine tells it to while it goes on. The program
// that runs the routine decides where the line goes.
#pragma once

#include <cstdint>
#include <string>

struct IoFault {
  enum class Kind : std::uint8_t {
    open,        // "<descriptor> ERROR <error>: <reason>"
    read,        // "READ ERROR <error>: <reason>"
    short_read,  // "READ ERROR: track <track> sector <sector> of the image is short"
    write,       // "WRITE ERROR <error>: <reason>" (a failed flush is one too)
    close,       // "<descriptor> CLOSE ERROR <error>: <reason>"
    replaced,    // the image's path names another file than the one the run read
  };
  Kind kind = Kind::read;
  int error = 0;
  // The routine that leads the line as "<routine>() error: ", or nullptr for none.
  const char* routine = nullptr;
  // The name of the descriptor (open, close) or the image's path (replaced).
  const char* name = nullptr;
  // Text ahead of the line (a write error in the middle of a line of dots).
  const char* lead = "";
  int track = 0;
  int sector = 0;
};

// The line a user reads for `fault`, without its line end (the lead included).
std::string io_fault_line(const IoFault& fault);

// Which way a routine moves a track's data.
enum class TrackMove : std::uint8_t { read, write };

// What a run tells as it goes, for the program that runs it to show.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void io_fault(const IoFault& fault) = 0;
  // The run waits for another that holds the lock on `path` (the image, or the
  // folder an extraction writes into); lock_waiting_line words it.
  virtual void waiting_for_lock(const char* path) = 0;
  // A routine starts to move the leading `size` bytes of block's track.
  virtual void track_move(TrackMove /*move*/, std::uint8_t /*block*/, std::uint16_t /*size*/) {}
};
