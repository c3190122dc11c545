// What kind of disc the drive holds and how its image is laid out: ISO 9660
// and High Sierra discs from their descriptor in sector 16; UDF discs from
// the drive's length confirmed by the volume; multi-session and enhanced
// CDs from sector 0 to the end of the last session, read through the last
// session's descriptor, with the sectors between the data sessions written
// as zeros; audio CDs refused.
#pragma once

#include "imager/imager.h"

#include <cstdint>
#include <optional>

// Sectors first .. first + count - 1.
struct sector_run {
  std::uint32_t first;
  std::uint32_t count;
};

// Sectors that never read on a real disc (the gaps between sessions, audio
// tracks before a data session), written as zeros without being read.
constexpr std::uint32_t max_zero_runs = 100;
extern sector_run zero_runs[max_zero_runs];
extern std::uint32_t zero_run_count;
// The image's length in sectors when the disc settles it (multi-session and
// UDF discs); 0 when the descriptor's volume space size does.
extern std::uint32_t disc_sectors;

// Rescue mode: sector 16 failed twice at recognition, as the copy and the
// scrape would fail it; the rescue starts with it bad, for its retry passes.
extern bool descriptor_lost;

// Forgets the layout: no zero runs, the length from the descriptor.
void reset_disc_layout();

// Recognises the disc in disc_handle and settles disc_format, the layout,
// and the descriptor in sector_buf (the last session's on a multi-session
// disc), printing what the user must know of it. Returns the exit status
// after its message when the disc cannot be imaged, otherwise nothing.
std::optional<exit_status> settle_disc();

// The image's length from sector 0 when no count was given.
std::uint32_t image_sectors();

// read_sectors for the image: sectors of the zero runs come as zeros and are
// not read. Returns true only when all the other sectors arrived.
bool read_disc_sectors(std::uint32_t count, std::uint32_t first);
