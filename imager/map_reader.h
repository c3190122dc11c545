// Reading a map file of GNU ddrescue's format as the map of one image file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "imager/map_status.h"

// A run of disc sectors that share one block status.
struct map_run {
  std::uint32_t first;
  std::uint32_t count;
  block_status status;
};

// The runs of a map as two arrays, 5 bytes a run: run i covers sectors
// firsts[i] .. firsts[i + 1] - 1 (the last one up to end - 1), all of
// statuses[i].
struct map_runs {
  std::vector<std::uint32_t> firsts;
  std::vector<block_status> statuses;
  std::uint32_t end = 0;
};

// The status line of a map: the byte position being tried, the phase's
// character and the pass (1 when the map leaves it out).
struct map_status_line {
  std::uint64_t position = 0;
  block_status phase = block_status::finished;
  unsigned pass = 1;
};

// Reads the map of the image file that holds disc sectors first .. first +
// length - 1 and file_bytes bytes now, a line at a time, so that a map file
// of any size takes only the memory of its runs: map_read_begin, then
// map_read_line for each line (without its line end) while it returns true,
// then map_read_end, which sets runs (sorted, contiguous, each of one
// status) and the status line, and returns loaded, or unreadable or misfit.
//
// The map is read strictly: comments, a status line ("pos status" with or
// without the pass), then the blocks "pos size status", each beginning where
// the one before ends; numbers as C++ integer constants over their whole
// word; only the documented status characters. A map without blocks (empty,
// or comments only) leaves every sector untried. Otherwise the blocks must
// cover the file's sectors exactly, and no sector it calls finished may lie
// past the file's end. A block that ends inside a sector (as with 512-byte
// sectors) gives the sector the status of its least advanced part, so a
// sector is finished only when all of it is; a block of size 0 covers no
// sector.
void map_read_begin(std::uint32_t first, std::uint32_t length, std::uint64_t file_bytes);
// Room for the runs of a map file of this many bytes, as ddrescue and
// drevik write them (26 bytes a block), so that a long map is read without
// copying its runs as they grow; never more runs than the file has sectors.
void map_read_reserve(std::uint64_t file_bytes);
// False once the map is known to be no map file.
bool map_read_line(std::string_view line);
map_load_result map_read_end(map_runs& runs, map_status_line& status);
