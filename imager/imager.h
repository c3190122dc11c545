// drevik: run state and the operations of the imager.
#pragma once

#include "common/report_failure.h"
#include "platform.h"

#include <cstdint>
#include <optional>

// Pieces of a split image start every piece_stride sectors and hold
// piece_overlap sectors more, which the next piece holds again.
constexpr std::uint32_t piece_stride = 0x40000;  // 262,144
constexpr std::uint32_t piece_overlap = 30;
constexpr std::uint32_t piece_length = piece_stride + piece_overlap;  // 262,174
// Piece letters run from A to Z.
constexpr std::uint32_t max_pieces = 26;
// A resumed file is continued this many whole sectors before its end, so
// that a chunk cut short by the interruption is written again.
constexpr std::uint32_t resume_backoff = 32;
// Where the volume descriptor stands.
constexpr std::uint32_t descriptor_sector = 16;

// The exit statuses of drevik.
enum exit_status : int {
  status_done = 0,          // the image was written, or the help text shown
  status_no_memory = 1,     // no transfer buffer; -c: no MD5 and SHA-1 from the system
  status_bad_option = 1,    // an argument that looks like an option and is none
  status_no_disc = 2,       // no CD-ROM drive, or its disc cannot be opened or recognised
  status_kept = 3,          // the user kept an existing image file
  status_cannot_write = 4,  // no room, no image or checksum file, name too long, too many pieces
  status_aborted = 5,       // the user aborted at a prompt
  status_damaged = 6,       // written, but some sectors could not be read; the map lists them
  status_differs = 7,       // -v: written, but the disc read again differs from the image
};

// Run state, set up by the driver at the start of each run.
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
// Makes piece_letter point just past image_name, where each piece's letter
// will stand; the place still holds a terminator, and so does the next.
void place_piece_letter();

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
// Sectors of the image file that starts at disc sector start: the whole
// image, or one piece of it.
std::uint32_t image_file_length(std::uint32_t start);
// Image files the run writes: 1, or the pieces of a split image.
std::uint32_t piece_count();
// Runs each for the image file, or for the pieces from A on (image_name
// holding each one's letter) until one does not return status_done.
// Returns the status of the last one run.
exit_status for_each_image_file(exit_status (*each)(std::uint32_t start));
