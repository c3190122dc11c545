// drevik's run state: what the command line asks for and what the disc and
// the image's name settle, set up by the driver at the start of each run.
#pragma once

#include "platform.h"

#include <cstdint>

extern int drive_index;              // 0 = A; -1 when no drive was named
extern std::uint32_t total_sectors;  // sectors to image, from sector 0
extern bool split_mode;
extern bool ascii_bar;
extern bool make_checksums;         // -c: sums of the disc and checksum files
extern bool rescue_mode;            // -r: past unreadable sectors, with a map of each image file
extern std::uint32_t retry_passes;  // -rN: passes over the bad sectors after the scrape
// The answer to the existence question given on the command line (-o, -k).
enum class preset_answer { ask, overwrite, resume };
extern preset_answer existing_answer;
extern char image_name[MAX_PATH];
extern char* piece_letter;  // where the piece letter stands in image_name
// 'I' ISO 9660, 'H' High Sierra, 'D' UDF without either, 'N' no descriptor
// (rescue mode, sector 16 unreadable), 'U' unknown
extern char disc_format;
extern FILETIME volume_time;  // stamped on every image file
