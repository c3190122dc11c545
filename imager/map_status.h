// The statuses of a rescue map's blocks and the outcomes of reading a map
// file, shared by the map (rescue_map.h) and its file (map_file.h).
#pragma once

enum class block_status : char {
  untried = '?',
  untrimmed = '*',  // a chunk that failed, not yet read sector by sector
  unscraped = '/',  // the same, its sectors about to be tried one by one
  bad = '-',        // a sector that failed on its own
  finished = '+',   // read and written to the image file
};

enum class map_load_result {
  loaded,
  missing,
  unreadable,  // no map file of the ddrescue format
  misfit,      // a map, but not of these sectors or this file
};
