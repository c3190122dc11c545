// The map file of a rescued image file, beside the image, in the map file
// format of GNU ddrescue: the text of the map that rescue_map keeps, written
// and read back for a resume.
//
// The map file is text. '#' at the start of a line or after white space
// starts a comment. The first line that is not a comment is the status line
// "current_pos current_status current_pass": the byte position being tried,
// the phase's character (a block status: '?' copying, '*' trimming, '/'
// scraping, '-' retrying, '+' finished; on reading also 'F' and 'G' of
// ddrescue's fill and generate modes) and the pass number, which older
// ddrescue leaves out. Every further line is a block "pos size status" in
// bytes on the disc, with one of the block statuses (map_status.h); positions and
// sizes are C integers (0x hex, 0 octal or decimal) and the blocks follow one
// another without a gap. A file without blocks knows nothing yet: every
// sector is untried. drevik writes the positions as 0x and eight or more hex
// digits, in disc order, under a heading that names drevik and the phase.
#pragma once

#include <cstdint>
#include <string_view>

#include "imager/map_status.h"
#include "imager/rescue_map.h"

// The status line of a map: the byte position being tried, the phase's
// character and the pass (1 when the map leaves it out).
struct map_status_line {
  std::uint64_t position = 0;
  block_status phase = block_status::finished;
  unsigned pass = 1;
};

// Writes the map to name (through name + ".tmp", flushed and renamed over
// it), with the status line: the byte position being tried, the phase
// (untried, untrimmed, unscraped, bad or finished) and pass. Returns true when it was
// written.
bool map_save(const char* name, std::uint64_t position, block_status phase, unsigned pass);
// The status line of the map that load_map read last.
map_status_line map_loaded_status();
// Reads the map of sectors first .. first + length - 1 from name, strictly
// (as map_read_line): a map that is not of these sectors, or that calls
// sectors beyond the end of the file (file_bytes) finished, is a misfit.
map_load_result load_map(const char* name, std::uint32_t first, std::uint32_t length,
                         std::uint64_t file_bytes);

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
