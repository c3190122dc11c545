// Writing one image file, the whole image or one piece of a split image.
#pragma once

#include "imager/exit_status.h"

#include <cstdint>

// Writes the image file named by image_name that starts at disc sector
// start. Returns status_done when it was written, status_kept when the user
// kept an existing file, status_cannot_write when it could not be created,
// status_aborted when the user aborted.
exit_status write_piece(std::uint32_t start);
