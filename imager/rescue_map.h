// The map of a rescued image file: which of its sectors were read, which
// failed and how far, kept in memory as a list of blocks (map_file writes
// and reads it).
#pragma once

#include <cstddef>
#include <cstdint>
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

// One block of the given status covering sectors first .. first + length - 1.
void map_reset(std::uint32_t first, std::uint32_t length, block_status status);
// Gives sectors first .. first + count - 1 the status (they lie in the map).
void map_mark(std::uint32_t first, std::uint32_t count, block_status status);
// Sectors of the given status.
std::uint64_t map_count(block_status status);
// The first run of the status that ends after sector from: sets first (at
// least from) and count. Returns false when there is none.
bool map_next(block_status status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count);
// The status of sector, which lies in the map.
block_status map_status_at(std::uint32_t sector);

// Whether sectors were marked finished since the map was last saved (or
// loaded): only then must the image file reach the disk before the map.
bool map_has_new_finished();

// The blocks in disc order, for the map file: how many, and block i.
std::size_t map_block_count();
map_run map_block(std::size_t i);
// The map was saved: no sectors are newly finished.
void map_saved();
// The runs of a map file just read become the blocks (runs is left empty).
void map_adopt(map_runs& runs);
