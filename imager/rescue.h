// drevik's rescue mode: images a damaged disc without asking about read
// errors, and keeps beside each image file a map of what could be read, in
// the map file format of GNU ddrescue, so that ddrescue (or a resumed run)
// can go on where it stopped.
#pragma once

#include "imager/exit_status.h"
#include "imager/image_file.h"

#include <cstdint>

// Sectors left unread, over every piece.
extern std::uint64_t bad_sectors_all;
// Under -c, sectors that the map called finished but the disc gives
// otherwise, written again by the last rescue_phases.
extern std::uint32_t finished_rewritten;

// The rescue of one image file, called by write_piece.
// Before the size line: the file's map is image_name + ".map"; when resuming
// it is loaded, if there is one. Returns status_done to go on (with the map,
// or without one), or status_cannot_write after the message when the map
// cannot be used.
exit_status start_rescue(const image_file& file, bool resume);
// Forgets the file's map, loaded or made.
void reset_rescue();
// Whether start_rescue loaded the file's map.
bool rescue_map_loaded();
// Copies the file's sectors from done on (or what its map says is left),
// scrapes the chunks that failed and retries the bad sectors; the file then
// has its full length. Under -c the sectors that the map calls finished are
// first read from the disc, and those the file holds otherwise are written
// again (counted in finished_rewritten). Returns status_done when every phase ran,
// status_aborted when the user aborted; the map is written either way.
exit_status rescue_phases(image_file& file, std::uint32_t done);
