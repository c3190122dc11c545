// What kind of disc the drive holds and how its image is laid out: ISO 9660
// and High Sierra discs from their descriptor in sector 16 and the
// partitions of their system area; UDF discs from the drive's length
// confirmed by the volume; multi-session and enhanced discs from sector 0 to
// the end of the last session, read through the last session's descriptor,
// with the gaps between the data sessions that do not read written as
// zeros; audio CDs refused.
#pragma once

#include "imager/exit_status.h"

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
// The ends of sessions that nothing settles (no lead-out from the drive, no
// gap that does not read): read up to the first sector that does not read,
// from which on the rest of the run is a zero run.
extern sector_run tail_runs[max_zero_runs];
extern std::uint32_t tail_run_count;
// The image's length in sectors when the disc settles it (multi-session,
// UDF and hybrid discs); 0 when the descriptor's volume space size does.
extern std::uint32_t disc_sectors;

// Rescue mode: a volume descriptor (sector 16, or the last session's)
// failed twice at recognition, as the copy and the scrape would fail it; the
// rescue starts with lost_descriptor bad, for its retry passes.
extern bool descriptor_lost;
extern std::uint32_t lost_descriptor;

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
// not read; a sector of a tail run that does not read ends its session (it
// and the rest of the run become a zero run). Returns true only when all
// the other sectors arrived.
bool read_disc_sectors(std::uint32_t count, std::uint32_t first);
