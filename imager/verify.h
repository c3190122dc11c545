// Comparing image files with the disc: drevik's verify pass (-v), which
// reads the disc again after the last file and compares every image file
// with it, and the check that a file about to be resumed is this disc's.
#pragma once

#include "imager/copy_step.h"
#include "imager/exit_status.h"
#include "imager/image_file.h"

#include <cstdint>

extern bool verify_mode;  // -v

// A resumed file is continued this many whole sectors before its end, so
// that a chunk cut short by the interruption is written again.
constexpr std::uint32_t resume_backoff = 32;

// What a comparison found.
struct comparison {
  std::uint64_t differing = 0;        // sectors of the files that differ from the disc
  std::uint32_t first_differing = 0;  // the disc sector of the first of them
  std::uint64_t disc_faults = 0;      // of them, those the disc read otherwise when read again
};

// What a comparison is for, and so what it does beside comparing.
enum class compare_purpose {
  verify,               // the verify pass: a sector that differs is read once more,
                        // to tell a disc that reads otherwise each time
  verify_with_sums,     // the same, and the sectors read go to the verify sums
  resume_check,         // the check before a resume: differences are only counted
  rescue_resume_check,  // the same in rescue mode: a file sector of zeros is
                        // no difference
};

// A run of disc sectors to compare with the file.
struct compare_params {
  std::uint32_t first = 0;  // disc sectors first .. first + count - 1
  std::uint32_t count = 0;
  // A read that fails: with zeros its chunk is tried sector by sector, and a
  // sector that fails again differs; with stop the rest of the run is not
  // compared.
  read_failure on_failure = read_failure::ask;
  compare_purpose purpose = compare_purpose::verify;
  // The progress line counts from progress_done of progress_total (none
  // when 0).
  std::uint32_t progress_done = 0;
  std::uint32_t progress_total = 0;
};

// Reads the run's sectors through the copy step and compares them with the
// file, adding to found. Returns status_done, or status_aborted (ESC,
// Ctrl-C, Ctrl-Break).
exit_status compare_with_disc(image_file& file, const compare_params& params, comparison& found);

// Before a resume: whether the part of the file that stays is this disc's.
// The last resume_backoff sectors before done (which are written again) are
// compared with the disc, and sector 16 in the first file of an image; with
// a map, the last finished sectors before the first untried one, and only
// finished sectors. In rescue mode a sector of zeros, or one the disc does
// not read, is no difference. Returns status_done when they match,
// status_kept after the message when they do not, status_aborted.
exit_status check_resumed_file(image_file& file, std::uint32_t done);

// After the last file: the verify pass over every image file, with its own
// progress line, then one line on standard output with what it found.
// Returns status_done when every compared sector matched, status_differs
// when some did not, status_aborted when the user aborted.
exit_status verify_image();
