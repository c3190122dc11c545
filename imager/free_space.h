// Refusing an image that the destination drive cannot hold.
#pragma once

#include "imager/exit_status.h"

#include <cstdint>

// Returns status_done when the destination can hold required sectors
// (existing image files of the same name count as free), or when it cannot
// tell; otherwise reports the shortfall and returns status_cannot_write.
exit_status check_free_space(std::uint32_t required);
