// The one copy loop of drevik: a run of sectors read chunk by chunk from the
// disc (or from the image file), written into the image file, with the
// progress line, the observers of each chunk and the pause after it.
#pragma once

#include "disc_access/disc_access.h"
#include "imager/exit_status.h"
#include "imager/image_file.h"

#include <cstdint>

// What is read, and where it goes.
enum class copy_kind {
  disc_to_image,  // the disc's sectors, each chunk written into the file
  read_back,      // the file's own sectors, read back; nothing is written
  disc_only,      // the disc's sectors, nothing written (to be compared)
};

// What a read that fails gets.
enum class read_failure {
  ask,    // the "Read error" prompt, and the same read again, until it reads
  zeros,  // sector_buf holds zeros for the chunk, which is written as such
  stop,   // the copy ends at once; nothing of the chunk is written
  // As zeros, and after the chunk's observer and the step after it the copy
  // ends: the rescue's edge of a bad area is where it stops reading.
  zeros_then_stop,
};

enum class copy_direction {
  forward,   // chunks from the run's first sector on
  backward,  // chunks from the run's end towards its first sector
};

// Told about each chunk; any of them may be null. Each is handed context,
// the state of the pass that runs the copy.
struct copy_observers {
  void* context = nullptr;
  // Before the chunk's read.
  void (*before_chunk)(void* context, std::uint32_t first, std::uint32_t count) = nullptr;
  // After the chunk, which is in sector_buf (zeros for a failed read) and
  // already written where the copy writes. read says whether it read.
  // Returning false ends the copy as aborted.
  bool (*after_chunk)(void* context, std::uint32_t first, std::uint32_t count, bool read) = nullptr;
  // A key was typed: runs before the pause prompt (rescue saves its map).
  // Returning false ends the copy as aborted without the prompt.
  bool (*before_pause)(void* context) = nullptr;
};

struct copy_params {
  std::uint32_t first = 0;  // disc sectors first .. first + count - 1
  std::uint32_t count = 0;
  std::uint32_t chunk = buffer_sectors;  // sectors per read, 1 to buffer_sectors
  copy_direction direction = copy_direction::forward;
  // Chunks on the disc's grid of chunk sectors: the first one (forward) or
  // the last (backward) ends at a multiple of chunk, as ddrescue's reads do.
  bool aligned = false;
  copy_kind kind = copy_kind::disc_to_image;
  read_failure on_failure = read_failure::ask;
  // The file written or read back (disc sector file->start is its sector 0);
  // may be null for disc_only.
  image_file* file = nullptr;
  // Drawn before each chunk: show_progress(progress_done + sectors done so
  // far in this copy, progress_total). No line when progress_total is 0.
  std::uint32_t progress_done = 0;
  std::uint32_t progress_total = 0;
  const copy_observers* observers = nullptr;
};

struct copy_result {
  // status_done, or status_aborted: ESC at a prompt (read error, write
  // error, pause), Ctrl-C or Ctrl-Break, or an observer that said so.
  exit_status status;
  // Sectors of the run dealt with (read, or zeros with read_failure::zeros),
  // counted from the run's first sector forward, from its end backward.
  std::uint32_t done;
  // read_failure::stop and zeros_then_stop: the chunk whose read failed,
  // which ended the copy with status_done (with zeros_then_stop it is in
  // done); failed_count is 0 when every read succeeded.
  std::uint32_t failed_first;
  std::uint32_t failed_count;
};

// Copies the run. Each chunk is the next count - done sectors, at most
// chunk (aligned: up to the grid): from the run's start on forward, the last ones left backward.
// For each chunk, in this order: the progress line; before_chunk; the read into sector_buf, from
// the disc or (read_back) from the file at the chunk's place; a failed read answered by on_failure
// (ask: prompt and read again until it reads, ESC aborts; zeros: sector_buf zeroed; stop: the copy
// returns at once with status_done and the chunk in failed_first and
// failed_count, before any write, after_chunk or pause); for disc_to_image
// the write at the chunk's place in the file (seeking only when the file
// stands elsewhere; the write-error prompt until it is written, ESC aborts);
// after_chunk; the chunk counts as done; then the step after every chunk:
// Ctrl-C or Ctrl-Break since the last one aborts, a key typed runs
// before_pause and the "Paused" prompt, where ESC aborts; with
// zeros_then_stop a chunk whose read failed (zeroed like zeros) then ends
// the copy with status_done and the chunk in failed_first and failed_count.
// An abort returns status_aborted at once with what was done so far. sector_buf is the only
// buffer and nothing is allocated; an observer that needs the file's sectors
// beside the chunk (a compare) reads them into a buffer of its own.
copy_result copy_sectors(const copy_params& params);
