// The rescue of one image file: a copy in chunks that goes on past chunks
// that will not read, a scrape of those chunks sector by sector, and retry
// passes over the sectors still bad, with the map written at every phase
// change, pause, abort and end.
#include "imager/rescue.h"

#include <cstdio>
#include <string>

#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/copy_step.h"
#include "imager/prompts.h"
#include "imager/rescue_map.h"

bool rescue_mode = false;
std::uint32_t retry_passes = 0;
std::uint64_t bad_sectors_all = 0;

namespace {

// The file being rescued.
image_file* rescued = nullptr;
std::string map_name;
bool have_map = false;  // the map was loaded from the file's map

// Where the rescue stands, for the map's status line.
block_status phase = block_status::untried;
unsigned pass = 1;
std::uint32_t trying = 0;  // the disc sector being tried
std::uint64_t failed = 0;  // sectors that failed and are not read yet

std::uint64_t byte_position(std::uint32_t sector) { return std::uint64_t{sector} * sector_bytes; }

std::uint32_t shown(std::uint64_t sectors) {
  return sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors);
}

// The image file reaches the disk before a map that claims its newly
// finished sectors, so that a power cut never leaves a map naming sectors
// the file does not hold; a map that claims nothing new needs no flush.
void flush_for_map() {
  if (map_has_new_finished()) image_flush(*rescued);
}

// Writes the map, asking again while it cannot be written. Returns false
// when the user gave up.
bool save_map() {
  flush_for_map();
  return retry_until_esc(
      "Write error", [] { return map_save(map_name.c_str(), byte_position(trying), phase, pass); });
}

// ESC: the map tells what the file holds, then the piece ends aborted.
exit_status abort_rescue() {
  flush_for_map();
  map_save(map_name.c_str(), byte_position(trying), phase, pass);
  set_rescue_phase(nullptr, 0, 0);
  return status_aborted;
}

// A new phase: the map says so, and the progress line starts again over the
// phase's sectors.
bool begin_phase(block_status status, unsigned number, const char* word, std::uint32_t sectors) {
  phase = status;
  pass = number;
  std::uint32_t first = 0, count = 0;
  trying = map_next(status, rescued->start, first, count) ? first : rescued->start;
  if (!save_map()) return false;
  _putch('\r');
  con_clear_eol();
  set_rescue_phase(word, shown(failed), rescued->length);
  show_progress(progress_start, sectors);
  return true;
}

void note_trying(std::uint32_t first, std::uint32_t) { trying = first; }

// Copy: a chunk that failed is zeros in the file, left for the scrape.
bool copied(std::uint32_t first, std::uint32_t count, bool read) {
  map_mark(first, count, read ? block_status::finished : block_status::untrimmed);
  if (!read) {
    failed += count;
    show_failed_sectors(shown(failed));
  }
  trying = first + count;
  return true;
}

// Scrape and retry: a sector that failed again is bad, its place zeros (also
// where a map from elsewhere left it as it was).
bool tried(std::uint32_t first, std::uint32_t count, bool read) {
  if (read) {
    map_mark(first, count, block_status::finished);
    failed -= count;
    show_failed_sectors(shown(failed));
  } else if (phase != block_status::bad) {
    map_mark(first, count, block_status::bad);
  }
  trying = first + count;
  return true;
}

// A key waiting pauses: the map is brought up to date first.
bool before_pause() { return save_map(); }

const copy_observers copy_observed{note_trying, copied, before_pause};
const copy_observers try_observed{note_trying, tried, before_pause};

// The progress line of a phase: the copy's counts the file's sectors up to
// the chunk, a scrape's or retry's the sectors it has tried.
enum class progress_count { file_sectors, tried };

// Runs the copy step over every run of the given status, in disc order, in
// chunks of up to chunk sectors; a failed read leaves zeros.
bool copy_runs(block_status status, std::uint32_t chunk, const copy_observers& observers,
               progress_count progress, std::uint32_t progress_total) {
  std::uint32_t tried_so_far = 0;
  std::uint32_t first = 0, count = 0;
  std::uint32_t from = rescued->start;
  while (map_next(status, from, first, count)) {
    copy_params params;
    params.first = first;
    params.count = count;
    params.chunk = chunk;
    params.on_failure = read_failure::zeros;
    params.file = rescued;
    params.progress_done =
        progress == progress_count::tried ? tried_so_far : first - rescued->start;
    params.progress_total = progress_total;
    params.observers = &observers;
    if (copy_sectors(params).status != status_done) return false;
    tried_so_far += count;
    from = first + count;
  }
  return true;
}

// Copy: the untried sectors in chunks of up to 32, in disc order.
bool copy_untried() {
  if (map_count(block_status::untried) == 0) return true;
  return begin_phase(block_status::untried, 1, "copy", rescued->length) &&
         copy_runs(block_status::untried, buffer_sectors, copy_observed,
                   progress_count::file_sectors, rescued->length);
}

// Tries every sector of the given status one by one: serves the scrape and
// each retry pass.
bool try_sectors(block_status status, unsigned number, const char* word) {
  std::uint64_t total = map_count(status);
  if (total == 0) return true;
  return begin_phase(status, number, word, shown(total)) &&
         copy_runs(status, 1, try_observed, progress_count::tried, shown(total));
}

}  // namespace

exit_status start_rescue(const image_file& file, bool resume) {
  map_name = std::string(image_name) + ".map";
  have_map = false;
  if (!resume) return status_done;
  switch (load_map(map_name.c_str(), file.start, file.length, image_size(file))) {
    case map_load_result::missing:
      return status_done;
    case map_load_result::loaded:
      have_map = true;
      return status_done;
    case map_load_result::unreadable:
      return report_failure(status_cannot_write, "ERROR: \"%s\" is not a map file.\n",
                            map_name.c_str());
    case map_load_result::misfit:
      break;
  }
  return report_failure(status_cannot_write, "ERROR: \"%s\" is not the map of this image file.\n",
                        map_name.c_str());
}

exit_status rescue_phases(image_file& file, std::uint32_t done) {
  rescued = &file;
  if (!have_map) {
    map_reset(file.start, file.length, block_status::untried);
    map_mark(file.start, done, block_status::finished);
  }
  failed = map_count(block_status::untrimmed) + map_count(block_status::unscraped) +
           map_count(block_status::bad);

  if (!copy_untried()) return abort_rescue();
  // Every sector of a failed chunk is tried, so no trimming is needed first.
  map_replace(block_status::untrimmed, block_status::unscraped);
  if (!try_sectors(block_status::unscraped, 1, "scrape")) return abort_rescue();
  for (std::uint64_t n = 1; n <= retry_passes && map_count(block_status::bad) != 0; ++n)
    if (!try_sectors(block_status::bad, static_cast<unsigned>(n), "retry")) return abort_rescue();

  // A file resumed from a map may stop short of sectors that never read.
  image_fit_length(file);
  phase = block_status::finished;
  pass = 1;
  trying = file.start + file.length;
  if (!save_map()) return abort_rescue();
  set_rescue_phase(nullptr, 0, 0);

  std::uint64_t bad = map_count(block_status::bad);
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
