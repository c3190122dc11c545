// drevik: run state and the operations of the imager.
#pragma once

#include "common/report_failure.h"
#include "imager/exit_status.h"
#include "imager/image_name.h"
#include "imager/pieces.h"
#include "imager/run_state.h"
#include "imager/volume_descriptor.h"
#include "platform.h"

#include <cstdint>
#include <optional>

// The whole run of drevik; returns the process exit status.
int drevik_run(int argc, char** argv);
// Puts back what any run sets, as a process starts: the run state above, the
// disc's layout, the rescue's map, what the progress line carries from bar to
// bar, the options. Runs begin with it; the unit tests call it between runs.
void reset_run_state();
// Sets up the run state from the command line alone.
void scan_arguments(int argc, char** argv);
// From the help test to the letter place: the drive opened, the disc
// recognised, size, split mode and name settled. Returns nothing to go on
// with the image, otherwise the exit status (after its message).
std::optional<exit_status> settle_image(int argc, char** argv);
// Returns status_done when the destination can hold required sectors
// (existing image files of the same name count as free), or when it cannot
// tell; otherwise reports the shortfall and returns status_cannot_write.
exit_status check_free_space(std::uint32_t required);

// Writes the image file named by image_name that starts at disc sector
// start. Returns status_done when it was written, status_kept when the user
// kept an existing file, status_cannot_write when it could not be created,
// status_aborted when the user aborted.
exit_status write_piece(std::uint32_t start);
