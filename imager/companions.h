// The companion files of an image: the checksum files of -c, named after
// the image without a piece letter, and in rescue mode each file's map and
// the temporary name it is written under. They are made after the copy, so
// their room and their names are checked before it.
#pragma once

#include "imager/exit_status.h"

#include <cstdint>
#include <string>
#include <vector>

struct companion_file {
  std::string name;
  std::uint64_t bytes;  // room it may take
};

// Every companion file the run will write (image_name and piece_letter
// settled, the letter place not yet holding a letter, or '?').
std::vector<companion_file> companion_files();

// Creates each companion file that does not exist yet and removes it again,
// so that a name that cannot be made fails before the first sector is read;
// an existing one is opened as it is. Returns status_done, or
// status_cannot_write after the message, with nothing left behind.
exit_status check_companion_files();
