// The rescue of one image file: a copy in chunks that goes on past chunks
// that will not read, a scrape of those chunks sector by sector, and retry
// passes over the sectors still bad, with the map written at every phase
// change, pause, abort and end.
#include "imager/rescue.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/imager.h"

bool rescue_mode = false;
std::uint32_t retry_passes = 0;
std::uint64_t bad_sectors_all = 0;

namespace {

// The file being rescued.
HANDLE image_file = INVALID_HANDLE_VALUE;
std::uint32_t file_start = 0;   // disc sector at file offset 0
std::uint32_t file_length = 0;  // sectors
std::uint64_t file_position = 0;
std::string map_name;
bool have_map = false;  // the map was loaded from the file's map

// Where the rescue stands, for the map's status line.
char phase = map_untried;
unsigned pass = 1;
std::uint32_t trying = 0;  // the disc sector being tried
std::uint64_t failed = 0;  // sectors that failed and are not read yet

std::uint64_t byte_position(std::uint32_t sector) { return std::uint64_t{sector} * sector_bytes; }

// The image file reaches the disk before a map that claims its newly
// finished sectors, so that a power cut never leaves a map naming sectors
// the file does not hold; a map that claims nothing new needs no flush.
void flush_for_map() {
  if (map_has_new_finished()) FlushFileBuffers(image_file);
}

// Writes the map, asking again while it cannot be written. Returns
// status_done, or status_aborted when the user gave up.
exit_status save_map() {
  while (!map_save(map_name.c_str(), byte_position(trying), phase, pass)) {
    if (ask_abort("Write error", "try again")) return status_aborted;
  }
  return status_done;
}

// ESC: the map tells what the file holds, then the piece ends aborted.
exit_status abort_rescue() {
  flush_for_map();
  map_save(map_name.c_str(), byte_position(trying), phase, pass);
  set_rescue_phase(nullptr, 0, 0);
  return status_aborted;
}

// Writes count sectors from sector_buf where disc sector `sector` belongs in
// the file. Returns status_done, or status_aborted at the write-error prompt.
exit_status write_sectors(std::uint32_t sector, std::uint32_t count) {
  std::uint64_t position = byte_position(sector - file_start);
  if (position != file_position) seek_to(image_file, position);
  if (!write_chunk(image_file, count * sector_bytes)) return status_aborted;
  file_position = position + std::uint64_t{count} * sector_bytes;
  return status_done;
}

// A key waiting pauses: the map is brought up to date first. Returns
// status_done to go on, status_aborted for ESC, Ctrl-C or Ctrl-Break.
exit_status pause_if_asked() {
  bool key = key_typed();
  if (interrupted()) {
    progress_before_prompt();
    return status_aborted;
  }
  if (!key) return status_done;
  flush_for_map();
  if (save_map() != status_done) return status_aborted;
  return ask_abort("Paused", "continue") ? status_aborted : status_done;
}

std::uint32_t shown(std::uint64_t sectors) {
  return sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors);
}

// A new phase: the map says so, and the progress line starts again over the
// phase's sectors.
exit_status begin_phase(char status, unsigned number, const char* word, std::uint32_t sectors) {
  phase = status;
  pass = number;
  std::uint32_t first = 0, count = 0;
  trying = map_next(status, file_start, first, count) ? first : file_start;
  flush_for_map();
  if (save_map() != status_done) return status_aborted;
  _putch('\r');
  con_clear_eol();
  set_rescue_phase(word, shown(failed), file_length);
  show_progress(progress_start, sectors);
  return status_done;
}

// Copy: the untried sectors in chunks of up to 32, in disc order. A chunk
// that fails is written as zeros and left for the scrape.
exit_status copy_untried() {
  if (map_count(map_untried) == 0) return status_done;
  if (begin_phase(map_untried, 1, "copy", file_length) != status_done) return abort_rescue();
  std::uint32_t first = 0, count = 0;
  std::uint32_t from = file_start;
  while (map_next(map_untried, from, first, count)) {
    for (std::uint32_t sector = first; sector < first + count;) {
      std::uint32_t chunk = first + count - sector;
      if (chunk > buffer_sectors) chunk = buffer_sectors;
      trying = sector;
      show_progress(sector - file_start, file_length);
      bool read = read_disc_sectors(chunk, sector);
      if (!read) std::memset(sector_buf, 0, std::size_t{chunk} * sector_bytes);
      if (write_sectors(sector, chunk) != status_done) return abort_rescue();
      map_mark(sector, chunk, read ? map_finished : map_untrimmed);
      if (!read) {
        failed += chunk;
        show_failed_sectors(shown(failed));
      }
      sector += chunk;
      trying = sector;
      if (pause_if_asked() != status_done) return abort_rescue();
    }
    from = first + count;
  }
  return status_done;
}

// Tries every sector of the given status one by one: one that reads is
// written in its place, one that does not is marked bad (its place keeps
// the zeros of the copy). Serves the scrape and each retry pass.
exit_status try_sectors(char status, unsigned number, const char* word) {
  std::uint64_t total = map_count(status);
  if (total == 0) return status_done;
  if (begin_phase(status, number, word, shown(total)) != status_done) return abort_rescue();
  std::uint32_t tried = 0;
  std::uint32_t first = 0, count = 0;
  std::uint32_t from = file_start;
  while (map_next(status, from, first, count)) {
    for (std::uint32_t sector = first; sector < first + count; ++sector) {
      trying = sector;
      show_progress(tried, shown(total));
      if (read_disc_sectors(1, sector)) {
        if (write_sectors(sector, 1) != status_done) return abort_rescue();
        map_mark(sector, 1, map_finished);
        --failed;
        show_failed_sectors(shown(failed));
      } else {
        // The place holds zeros, also where a map from elsewhere left it as it was.
        std::memset(sector_buf, 0, sector_bytes);
        if (write_sectors(sector, 1) != status_done) return abort_rescue();
        if (status != map_bad) map_mark(sector, 1, map_bad);
      }
      ++tried;
      trying = sector + 1;
      if (pause_if_asked() != status_done) return abort_rescue();
    }
    from = first + count;
  }
  return status_done;
}

}  // namespace

exit_status rescue_load_map(HANDLE file, std::uint32_t start, std::uint32_t length, bool resume) {
  map_name = std::string(image_name) + ".map";
  have_map = false;
  if (!resume) return status_done;
  int result = map_load(map_name.c_str(), start, length, size_of(file));
  if (result == map_missing) return status_done;
  if (result == map_loaded) {
    have_map = true;
    return status_done;
  }
  if (result == map_unreadable)
    return report_failure(status_cannot_write, "ERROR: \"%s\" is not a map file.\n",
                          map_name.c_str());
  return report_failure(status_cannot_write, "ERROR: \"%s\" is not the map of this image file.\n",
                        map_name.c_str());
}

exit_status rescue_piece(HANDLE file, std::uint32_t start, std::uint32_t length,
                         std::uint32_t done) {
  image_file = file;
  file_start = start;
  file_length = length;
  // The position write_piece left the file at: the resume point, or 0.
  file_position = byte_position(done);
  if (!have_map) {
    map_reset(start, length, map_untried);
    map_mark(start, done, map_finished);
  }
  failed = map_count(map_untrimmed) + map_count(map_unscraped) + map_count(map_bad);

  if (copy_untried() != status_done) return status_aborted;
  // Every sector of a failed chunk is tried, so no trimming is needed first.
  map_replace(map_untrimmed, map_unscraped);
  if (try_sectors(map_unscraped, 1, "scrape") != status_done) return status_aborted;
  for (std::uint64_t n = 1; n <= retry_passes && map_count(map_bad) != 0; ++n)
    if (try_sectors(map_bad, static_cast<unsigned>(n), "retry") != status_done)
      return status_aborted;

  // A file resumed from a map may stop short of sectors that never read.
  std::uint64_t full_size = byte_position(length);
  if (size_of(file) < full_size) {
    seek_to(file, full_size);
    SetEndOfFile(file);
  }
  phase = map_finished;
  pass = 1;
  trying = start + length;
  flush_for_map();
  if (save_map() != status_done) return abort_rescue();
  set_rescue_phase(nullptr, 0, 0);

  std::uint64_t bad = map_count(map_bad);
  if (bad != 0) {
    _putch('\r');
    con_clear_eol();
    std::fputs("Sectors that could not be read: ", stdout);
    print_number(stdout, bad);
    std::printf("; \"%s\" lists them.\n", map_name.c_str());
    std::fflush(stdout);
    bad_sectors_all += bad;
  }
  return status_done;
}
