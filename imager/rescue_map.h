// The map of a rescued image file: which of its sectors were read, which
// failed and how far, kept in memory as a list of blocks and written beside
// the image in the map file format of GNU ddrescue.
//
// The map file is text. '#' at the start of a line or after white space
// starts a comment. The first line that is not a comment is the status line
// "current_pos current_status current_pass": the byte position being tried,
// the phase's character (a block status: '?' copying, '*' trimming, '/'
// scraping, '-' retrying, '+' finished; on reading also 'F' and 'G' of
// ddrescue's fill and generate modes) and the pass number, which older
// ddrescue leaves out. Every further line is a block "pos size status" in
// bytes on the disc, with one of the block statuses below; positions and
// sizes are C integers (0x hex, 0 octal or decimal) and the blocks follow one
// another without a gap. A file without blocks knows nothing yet: every
// sector is untried. drevik writes the positions as 0x and eight or more hex
// digits, in disc order, under a heading that names drevik and the phase.
#pragma once

#include <cstdint>

#include "imager/map_reader.h"
#include "imager/map_status.h"

// One block of the given status covering sectors first .. first + length - 1.
void map_reset(std::uint32_t first, std::uint32_t length, block_status status);
// Gives sectors first .. first + count - 1 the status (they lie in the map).
void map_mark(std::uint32_t first, std::uint32_t count, block_status status);
// Gives every block of status from the status to.
void map_replace(block_status from, block_status to);
// Sectors of the given status.
std::uint64_t map_count(block_status status);
// The first run of the status that ends after sector from: sets first (at
// least from) and count. Returns false when there is none.
bool map_next(block_status status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count);
// The status of sector, which lies in the map.
block_status map_status_at(std::uint32_t sector);

// Writes the map to name (through name + ".tmp", flushed and renamed over
// it), with the status line: the byte position being tried, the phase
// (untried, untrimmed, unscraped, bad or finished) and pass. Returns true when it was
// written.
bool map_save(const char* name, std::uint64_t position, block_status phase, unsigned pass);
// Whether sectors were marked finished since the map was last saved (or
// loaded): only then must the image file reach the disk before the map.
bool map_has_new_finished();

// The status line of the map that load_map read last.
map_status_line map_loaded_status();
// Reads the map of sectors first .. first + length - 1 from name, strictly
// (map_reader.h): a map that is not of these sectors, or that calls
// sectors beyond the end of the file (file_bytes) finished, is a misfit.
map_load_result load_map(const char* name, std::uint32_t first, std::uint32_t length,
                         std::uint64_t file_bytes);
