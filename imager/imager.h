// drevik: run state and the operations of the imager.
#pragma once

#include "common/report_failure.h"
#include "imager/exit_status.h"
#include "imager/pieces.h"
#include "imager/run_state.h"
#include "platform.h"

#include <cstdint>
#include <optional>

// A resumed file is continued this many whole sectors before its end, so
// that a chunk cut short by the interruption is written again.
constexpr std::uint32_t resume_backoff = 32;
// Where the volume descriptor stands.
constexpr std::uint32_t descriptor_sector = 16;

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
// The last part of a file's name: what follows its last '\', '/' or ':'.
const char* name_last_part(const char* name);

// Volume descriptor in sector 16.
// Reads sector 16 into sector_buf and sets disc_format. Returns false when
// the sector cannot be read (disc_format stays as it was).
bool detect_format();
// Sets disc_format from the descriptor in sector_buf: 'I', 'H' or 'U'.
void recognise_descriptor();
// The disc's size in sectors, from the descriptor in sector_buf.
std::uint32_t volume_space_size();
// Fills image_name with the label and ".ISO", or ".I" in split mode.
void make_default_name();
// The same from a label of length bytes, which ends early at a space or a
// NUL: up to that, bytes unfit for a file name as '_', a device name made a
// file's, CD or DVD when empty, then the extension.
void name_from_label(const unsigned char* label, std::size_t length);
// Sets volume_time from the descriptor's modification (or creation) date.
void read_volume_time();

// Returns status_done when the destination can hold required sectors
// (existing image files of the same name count as free), or when it cannot
// tell; otherwise reports the shortfall and returns status_cannot_write.
exit_status check_free_space(std::uint32_t required);

// Writes the image file named by image_name that starts at disc sector
// start. Returns status_done when it was written, status_kept when the user
// kept an existing file, status_cannot_write when it could not be created,
// status_aborted when the user aborted.
exit_status write_piece(std::uint32_t start);
