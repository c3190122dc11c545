// drevik's rescue mode: images a damaged disc without asking about read
// errors, and keeps beside each image file a map of what could be read, in
// the map file format of GNU ddrescue, so that ddrescue (or a resumed run)
// can go on where it stopped.
#pragma once

#include "imager/imager.h"
#include "platform.h"

#include <cstdint>

// Run state of rescue mode, set by the command line (-r, -rN).
extern bool rescue_mode;
extern std::uint32_t retry_passes;     // passes over the bad sectors after the scrape
extern std::uint64_t bad_sectors_all;  // sectors left unread, over every piece

// The map: the sectors of one image file, by disc sector number, as a list
// of contiguous blocks, each with the status character of the map file:
constexpr char map_untried = '?';
constexpr char map_untrimmed = '*';  // a chunk that failed, not yet read sector by sector
constexpr char map_unscraped = '/';  // the same, its sectors about to be tried one by one
constexpr char map_bad = '-';        // a sector that failed on its own
constexpr char map_finished = '+';   // read and written to the image file

// One block of the given status covering sectors first .. first + length - 1.
void map_reset(std::uint32_t first, std::uint32_t length, char status);
// Gives sectors first .. first + count - 1 the status (they lie in the map).
void map_mark(std::uint32_t first, std::uint32_t count, char status);
// Gives every block of status from the status to.
void map_replace(char from, char to);
// Sectors of the given status.
std::uint64_t map_count(char status);
// The first run of the status that ends after sector from: sets first (at
// least from) and count. Returns false when there is none.
bool map_next(char status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count);

// Writes the map to name (through a temporary file renamed over it), with
// the status line: the byte position being tried, the phase's character
// ('?', '/', '-', '+') and pass. Returns true when it was written.
bool map_save(const char* name, std::uint64_t position, char phase, unsigned pass);
// Whether sectors were marked finished since the map was last saved (or
// loaded): only then must the image file reach the disk before the map.
bool map_has_new_finished();

// Results of map_load.
constexpr int map_loaded = 0;
constexpr int map_missing = 1;
constexpr int map_unreadable = 2;  // no map file of the ddrescue format
constexpr int map_misfit = 3;      // a map, but not of these sectors or this file
// Reads the map of sectors first .. first + length - 1 from name, strictly
// (read_map_text); no finished sector may lie beyond the end of the file
// (file_bytes).
int map_load(const char* name, std::uint32_t first, std::uint32_t length, std::uint64_t file_bytes);

// The rescue of one image file, called by write_piece.
// When resuming, loads the file's map. Returns status_done to go on (with
// the map, or without one), or status_cannot_write after the message when
// the map cannot be used.
exit_status rescue_load_map(HANDLE file, std::uint32_t start, std::uint32_t length, bool resume);
// Copies the file's sectors from done on (or what its map says is left),
// scrapes the chunks that failed and retries the bad sectors. Returns
// status_done when every phase ran, status_aborted when the user aborted;
// the map is written either way.
exit_status rescue_piece(HANDLE file, std::uint32_t start, std::uint32_t length,
                         std::uint32_t done);
