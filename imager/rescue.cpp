// The rescue of one image file, in the order of GNU ddrescue's phases, so
// that the good data comes first and the slow single-sector work inside bad
// areas last: a copy in chunks that skips ahead past chunks that will not
// read, then reads what it skipped backward up to the first failure in each
// skipped area, then sweeps what is left; a trim of every failed chunk from
// both its edges; a scrape of what lies between, the small areas first;
// retry passes over the sectors still bad, turning direction each pass. The
// map is written at every phase change, pause, abort and end, and at least
// every 30 seconds of a phase.
#include "imager/rescue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/report_failure.h"
#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/copy_step.h"
#include "imager/disc_layout.h"
#include "imager/map_file.h"
#include "imager/pieces.h"
#include "imager/prompts.h"
#include "imager/rescue_map.h"
#include "imager/run_state.h"

std::uint64_t bad_sectors_all = 0;
std::uint32_t finished_rewritten = 0;

namespace {

std::string map_name;
bool have_map = false;  // the map was loaded from the file's map

// The rescue of one file under way, handed to each step and to the copy
// step's observers as their context: where it stands, for the map's status
// line.
struct rescue_pass {
  image_file* file = nullptr;
  block_status phase = block_status::untried;
  unsigned pass = 1;
  std::uint32_t trying = 0;  // the disc sector being tried
  // The direction of the pass: backward, trying is the end of what is left.
  copy_direction direction = copy_direction::forward;
  std::uint64_t failed = 0;  // sectors that failed and are not read yet
  long saved_at = 0;         // clock() when the map was last written
  // Set when a read failed because the disc was taken out or the drive went
  // away: its sectors are no bad sectors, and the rescue stops.
  bool disc_went_away = false;
};

// The map on disk is never older than this while a phase runs, so that a
// crash or a kill loses at most this much work.
constexpr long save_interval_ms = 30'000;
// The copy skips this many sectors after a chunk that failed, twice as many
// after each further failure in a row, up to 1 % of the disc: a long scratch
// costs a few failed reads before the data after it is reached.
constexpr std::uint32_t first_skip = 32;

std::uint32_t skip_cap() { return std::max(first_skip, total_sectors / 100); }

// The image file reaches the disk before a map that claims its newly
// finished sectors, so that a power cut never leaves a map naming sectors
// the file does not hold; a map that claims nothing new needs no flush.
void flush_for_map(rescue_pass& rescue) {
  if (map_has_new_finished()) image_flush(*rescue.file);
}

// Writes the map, asking again while it cannot be written. Returns false
// when the user gave up.
bool save_map(rescue_pass& rescue) {
  flush_for_map(rescue);
  if (!retry_until_esc("Write error", [&] {
        return map_save(map_name.c_str(), sector_position(rescue.trying), rescue.phase,
                        rescue.pass);
      }))
    return false;
  rescue.saved_at = clock();
  return true;
}

// After each chunk: the map is written again once it is save_interval_ms
// old. Returns false when the user gave up writing it.
bool keep_map_current(rescue_pass& rescue) {
  return clock() - rescue.saved_at < save_interval_ms || save_map(rescue);
}

// After a chunk: whether it failed for want of a disc. Its sectors keep the
// status they had, for the resumed run to read.
bool lost_the_disc(rescue_pass& rescue, bool read) {
  if (read || !disc_gone()) return false;
  rescue.disc_went_away = true;
  return true;
}

// ESC: the map tells what the file holds, then the piece ends aborted.
exit_status abort_rescue(rescue_pass& rescue) {
  flush_for_map(rescue);
  map_save(map_name.c_str(), sector_position(rescue.trying), rescue.phase, rescue.pass);
  set_rescue_phase(nullptr, 0, 0);
  if (rescue.disc_went_away) {
    _putch('\r');
    con_clear_eol();
    return report_failure(status_aborted,
                          "ERROR: The disc or the drive went away: \"%s\" keeps what is left to "
                          "read, and the same command resumes it.\n",
                          map_name.c_str());
  }
  return status_aborted;
}

// A new phase or pass: the map says so, and the progress line starts again
// over the phase's sectors.
bool begin_phase(rescue_pass& rescue, block_status status, unsigned number, const char* word,
                 std::uint32_t sectors, copy_direction towards = copy_direction::forward) {
  rescue.phase = status;
  rescue.pass = number;
  rescue.direction = towards;
  std::uint32_t first = 0, count = 0;
  if (towards == copy_direction::backward)
    rescue.trying = rescue.file->start + rescue.file->length;
  else
    rescue.trying = map_next(status, rescue.file->start, first, count) ? first : rescue.file->start;
  if (!save_map(rescue)) return false;
  _putch('\r');
  con_clear_eol();
  set_rescue_phase(word, capped_count(rescue.failed), rescue.file->length);
  show_progress(progress_start, sectors);
  return true;
}

void note_trying(void* context, std::uint32_t first, std::uint32_t) {
  static_cast<rescue_pass*>(context)->trying = first;
}

// After a chunk: where the pass goes on.
void note_tried(rescue_pass& rescue, std::uint32_t first, std::uint32_t count) {
  rescue.trying = rescue.direction == copy_direction::forward ? first + count : first;
}

// Copy: a chunk that failed is zeros in the file, left for the trim.
bool copied(void* context, std::uint32_t first, std::uint32_t count, bool read) {
  rescue_pass& rescue = *static_cast<rescue_pass*>(context);
  if (lost_the_disc(rescue, read)) return false;
  map_mark(first, count, read ? block_status::finished : block_status::untrimmed);
  if (!read) {
    rescue.failed += count;
    show_failed_sectors(capped_count(rescue.failed));
  }
  note_tried(rescue, first, count);
  return keep_map_current(rescue);
}

// Trim, scrape and retry: a sector that failed again is bad, its place
// zeros (also where a map from elsewhere left it as it was).
bool tried(void* context, std::uint32_t first, std::uint32_t count, bool read) {
  rescue_pass& rescue = *static_cast<rescue_pass*>(context);
  if (lost_the_disc(rescue, read)) return false;
  if (read) {
    map_mark(first, count, block_status::finished);
    rescue.failed -= count;
    show_failed_sectors(capped_count(rescue.failed));
  } else if (rescue.phase != block_status::bad) {
    map_mark(first, count, block_status::bad);
  }
  note_tried(rescue, first, count);
  return keep_map_current(rescue);
}

// A key waiting pauses: the map is brought up to date first.
bool before_pause(void* context) { return save_map(*static_cast<rescue_pass*>(context)); }

// What the observers do after each chunk: copied in the copy, tried after.
using chunk_observer = bool (*)(void*, std::uint32_t, std::uint32_t, bool);

// One call of the copy step over the sectors of params in the file being
// rescued, each chunk seen by after_chunk. Chunks of buffer_sectors lie on
// the disc's grid of them.
copy_result copy_run(rescue_pass& rescue, copy_params params, chunk_observer after_chunk) {
  const copy_observers observers{.context = &rescue,
                                 .before_chunk = note_trying,
                                 .after_chunk = after_chunk,
                                 .before_pause = before_pause};
  params.aligned = params.chunk == buffer_sectors;
  params.file = rescue.file;
  params.observers = &observers;
  return copy_sectors(params);
}

// Runs of sectors as (first, count).
using run_list = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The runs of the status, in disc order.
run_list runs_of(rescue_pass& rescue, block_status status) {
  run_list runs;
  std::uint32_t first = 0, count = 0;
  for (std::uint32_t from = rescue.file->start; map_next(status, from, first, count);
       from = first + count)
    runs.emplace_back(first, count);
  return runs;
}

// The copy's first pass over one untried run: chunks in disc order; after a
// chunk that fails, the skip's sectors are left untried and the copy goes on
// after them. The progress line counts the file's sectors up to the chunk.
bool copy_skipping(rescue_pass& rescue, std::uint32_t first, std::uint32_t count) {
  std::uint32_t end = first + count;
  std::uint32_t skip = 0;  // the last skip, while failures follow one another
  for (std::uint32_t at = first; at < end;) {
    copy_result r = copy_run(rescue,
                             {.first = at,
                              .count = end - at,
                              .on_failure = read_failure::zeros_then_stop,
                              .progress_done = at - rescue.file->start,
                              .progress_total = rescue.file->length},
                             copied);
    if (r.status != status_done) return false;
    if (r.failed_count == 0) return true;
    bool in_a_row = skip != 0 && r.failed_first == at;
    skip = in_a_row ? std::min(skip * 2, skip_cap()) : first_skip;
    std::uint32_t after = r.failed_first + r.failed_count;
    at = end - after > skip ? after + skip : end;
  }
  return true;
}

// The copy's second pass: each untried run from its end backward, up to
// the first chunk that fails; the rest of the run stays untried. A long
// scratch that pass 1 skipped into is thus delimited from its far side too.
bool copy_backward_to_failure(rescue_pass& rescue) {
  run_list runs = runs_of(rescue, block_status::untried);
  std::uint32_t end = rescue.file->start + rescue.file->length;
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    auto [first, count] = *run;
    if (copy_run(rescue,
                 {.first = first,
                  .count = count,
                  .direction = copy_direction::backward,
                  .on_failure = read_failure::zeros_then_stop,
                  .progress_done = end - (first + count),
                  .progress_total = rescue.file->length},
                 copied)
            .status != status_done)
      return false;
  }
  return true;
}

// Copy: the untried sectors in chunks of up to 32, in three passes that turn
// direction: pass 1 forward, skipping ahead after failures; pass 2 backward
// over what pass 1 skipped, each skipped area up to its first failure; pass
// 3 forward over what is left, without skipping.
bool copy_untried(rescue_pass& rescue) {
  if (map_count(block_status::untried) == 0) return true;
  if (!begin_phase(rescue, block_status::untried, 1, "copy", rescue.file->length)) return false;
  for (const auto& [first, count] : runs_of(rescue, block_status::untried))
    if (!copy_skipping(rescue, first, count)) return false;
  if (map_count(block_status::untried) == 0) return true;
  if (!begin_phase(rescue, block_status::untried, 2, "copy", rescue.file->length,
                   copy_direction::backward) ||
      !copy_backward_to_failure(rescue))
    return false;
  if (map_count(block_status::untried) == 0) return true;
  if (!begin_phase(rescue, block_status::untried, 3, "copy", rescue.file->length)) return false;
  for (const auto& [first, count] : runs_of(rescue, block_status::untried))
    if (copy_run(rescue,
                 {.first = first,
                  .count = count,
                  .on_failure = read_failure::zeros,
                  .progress_done = first - rescue.file->start,
                  .progress_total = rescue.file->length},
                 copied)
            .status != status_done)
      return false;
  return true;
}

// Whether sector lies in the file and is bad: an edge of a failed chunk
// beside it counts as trimmed.
bool bad_sector(rescue_pass& rescue, std::uint32_t sector) {
  return sector - rescue.file->start < rescue.file->length &&
         map_status_at(sector) == block_status::bad;
}

// Trim: each failed chunk is read sector by sector from its first sector
// forward and from its last backward, each up to a sector that fails; what
// lies between is left for the scrape. Every failed chunk is trimmed before
// any is scraped, so the good sectors beside every bad spot come first.
bool trim_untrimmed(rescue_pass& rescue) {
  std::uint64_t total = map_count(block_status::untrimmed);
  if (total == 0) return true;
  if (!begin_phase(rescue, block_status::untrimmed, 1, "trim", capped_count(total))) return false;
  std::uint32_t trimmed = 0;  // sectors of the areas trimmed before this one
  for (const auto& [first, count] : runs_of(rescue, block_status::untrimmed)) {
    std::uint32_t end = first + count;
    std::uint32_t low = first, high = end;  // the part not trimmed yet
    if (!bad_sector(rescue, first - 1)) {
      copy_result r = copy_run(rescue,
                               {.first = low,
                                .count = high - low,
                                .chunk = 1,
                                .on_failure = read_failure::zeros_then_stop,
                                .progress_done = trimmed,
                                .progress_total = capped_count(total)},
                               tried);
      if (r.status != status_done) return false;
      low = r.failed_count == 0 ? high : r.failed_first + 1;
    }
    if (low < high && !bad_sector(rescue, end)) {
      copy_result r = copy_run(rescue,
                               {.first = low,
                                .count = high - low,
                                .chunk = 1,
                                .direction = copy_direction::backward,
                                .on_failure = read_failure::zeros_then_stop,
                                .progress_done = trimmed + (low - first),
                                .progress_total = capped_count(total)},
                               tried);
      if (r.status != status_done) return false;
      high = r.failed_count == 0 ? low : r.failed_first;
    }
    map_mark(low, high - low, block_status::unscraped);
    trimmed += count;
  }
  return true;
}

// The sectors of the runs one by one, in the order given, each run in the
// pass's direction: one that reads is finished, one that does not is bad.
// The progress line counts the sectors tried of total.
bool try_one_by_one(rescue_pass& rescue, const run_list& runs, std::uint32_t total) {
  std::uint32_t tried_so_far = 0;
  for (const auto& [first, count] : runs) {
    if (copy_run(rescue,
                 {.first = first,
                  .count = count,
                  .chunk = 1,
                  .direction = rescue.direction,
                  .on_failure = read_failure::zeros,
                  .progress_done = tried_so_far,
                  .progress_total = total},
                 tried)
            .status != status_done)
      return false;
    tried_so_far += count;
  }
  return true;
}

// Scrape: the sectors between the trimmed edges, one by one, forward: first
// the areas of up to the longest skip (1 % of the disc, at least 64
// sectors) in disc order, then the longer ones in disc order. A pocket of
// good sectors between two close bad ones comes before the inside of a long
// scratch, and among the areas of a smudge, where good pockets lie in the
// larger ones too, none waits behind another.
bool scrape_unscraped(rescue_pass& rescue) {
  std::uint64_t total = map_count(block_status::unscraped);
  if (total == 0) return true;
  if (!begin_phase(rescue, block_status::unscraped, 1, "scrape", capped_count(total))) return false;
  run_list runs = runs_of(rescue, block_status::unscraped);
  std::stable_partition(runs.begin(), runs.end(),
                        [](const auto& run) { return run.second <= std::max(64u, skip_cap()); });
  return try_one_by_one(rescue, runs, capped_count(total));
}

// A sector of the kept part of a file resumed without its map: trusted only
// when it holds data. A sector of zeros may be one that the rescue which
// wrote it could not read; reading real zeros again costs only time.
bool kept_checked(void*, std::uint32_t first, std::uint32_t count, bool read) {
  if (!read) return true;  // left untried
  for (std::uint32_t i = 0; i < count; ++i)
    if (!sector_is_zeros(sector_buf + std::size_t{i} * sector_bytes))
      map_mark(first + i, 1, block_status::finished);
  return true;
}

const copy_observers kept_observed{.after_chunk = kept_checked};

// The map of a file resumed without one: untried but for the sectors of its
// kept part (sectors start .. start + kept - 1) that hold data.
bool map_from_kept_part(rescue_pass& rescue, std::uint32_t kept) {
  map_reset(rescue.file->start, rescue.file->length, block_status::untried);
  return copy_sectors({.first = rescue.file->start,
                       .count = kept,
                       .kind = copy_kind::read_back,
                       .on_failure = read_failure::zeros,
                       .file = rescue.file,
                       .observers = &kept_observed})
             .status == status_done;
}

// The file's sectors of a chunk, beside the disc's in sector_buf.
unsigned char file_copy[sector_buf_bytes];

// Sector first + i of the chunk in sector_buf, compared with the file's in
// file_copy: written again when they differ. Returns false when the user
// gave up writing it.
bool rewrite_if_differs(image_file& file, std::uint32_t first, std::uint32_t i,
                        const unsigned char* disc) {
  if (std::memcmp(disc, file_copy + std::size_t{i} * sector_bytes, sector_bytes) == 0) return true;
  // image_write asks the write-error question itself.
  if (!image_write(file, first - file.start + i, disc, 1)) return false;
  ++finished_rewritten;
  return true;
}

// After each chunk of finished sectors read from the disc: each sector that
// the file holds otherwise is written again. A chunk that failed is read
// sector by sector; a sector that does not read now keeps the file's bytes,
// which the rescue that read it trusted; a disc taken out ends the copy.
bool refresh_finished_chunk(void* context, std::uint32_t first, std::uint32_t count, bool read) {
  rescue_pass& rescue = *static_cast<rescue_pass*>(context);
  image_file& file = *rescue.file;
  if (!image_read_asking(file, first - file.start, file_copy, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* disc = sector_buf + std::size_t{i} * sector_bytes;
    if (!read) {
      if (!read_disc_sectors(1, first + i)) {
        // A disc taken out ends the run, with the map kept for a resume.
        if (lost_the_disc(rescue, false)) return false;
        continue;
      }
      disc = sector_buf;
    }
    if (!rewrite_if_differs(file, first, i, disc)) return false;
  }
  return true;
}

// -c: the sums are read back from the file once the rescue ends, so the
// sectors that the map calls finished before it starts (the part a resumed
// run keeps) are first read from the disc, and those that the file holds
// otherwise are written again. The other sectors enter the file as the
// rescue reads them.
bool refresh_finished(rescue_pass& rescue) {
  // The map covers the file alone, so its finished sectors fit the file's count.
  auto total = static_cast<std::uint32_t>(map_count(block_status::finished));
  if (total == 0) return true;
  const copy_observers observers{.context = &rescue, .after_chunk = refresh_finished_chunk};
  show_progress(progress_start, total);
  std::uint32_t done = 0;
  for (const auto& [first, count] : runs_of(rescue, block_status::finished)) {
    if (copy_sectors({.first = first,
                      .count = count,
                      .kind = copy_kind::disc_only,
                      .on_failure = read_failure::zeros,
                      .file = rescue.file,
                      .progress_done = done,
                      .progress_total = total,
                      .observers = &observers})
            .status != status_done)
      return false;
    done += count;
  }
  return true;
}

// The retry passes go forward when odd, backward when even.
copy_direction retry_direction(unsigned number) {
  return number % 2 == 1 ? copy_direction::forward : copy_direction::backward;
}

// A retry pass: every bad sector once, forward in disc order or backward
// from the end; a pass resumed from the map only the bad sectors from
// resume_at on (forward) or before it (backward).
bool retry_bad(rescue_pass& rescue, unsigned number, std::uint32_t resume_at) {
  copy_direction towards = retry_direction(number);
  run_list runs;
  std::uint64_t total = 0;
  for (const auto& [first, count] : runs_of(rescue, block_status::bad)) {
    std::uint32_t from = first, end = first + count;
    if (towards == copy_direction::forward) from = std::max(from, resume_at);
    if (towards == copy_direction::backward) end = std::min(end, resume_at);
    if (from >= end) continue;
    runs.emplace_back(from, end - from);
    total += end - from;
  }
  if (total == 0) return true;
  if (towards == copy_direction::backward) std::reverse(runs.begin(), runs.end());
  if (!begin_phase(rescue, block_status::bad, number, "retry", capped_count(total), towards))
    return false;
  rescue.trying = towards == copy_direction::forward ? runs.front().first
                                                     : runs.front().first + runs.front().second;
  return try_one_by_one(rescue, runs, capped_count(total));
}

// The retry passes of this run: 1 to retry_passes; or, when resumed says
// the map was left in a retry pass with nothing else to do, that pass from
// the map's position on (forward) or before it (backward), then the passes
// after it up to retry_passes.
bool retry_passes_left(rescue_pass& rescue, bool resumed) {
  if (retry_passes == 0) return true;
  map_status_line left = map_loaded_status();
  resumed = resumed && left.phase == block_status::bad && left.pass >= 1;
  unsigned first_pass = resumed ? left.pass : 1;
  std::uint64_t last = std::max<std::uint64_t>(retry_passes, first_pass);
  for (std::uint64_t n = first_pass; n <= last && map_count(block_status::bad) != 0; ++n) {
    auto number = static_cast<unsigned>(n);
    bool forward = retry_direction(number) == copy_direction::forward;
    std::uint64_t from = forward ? rescue.file->start : rescue.file->start + rescue.file->length;
    if (resumed && n == first_pass) {
      // A position inside a sector: forward that sector is tried again,
      // backward the sector it ends.
      from = forward ? left.position / sector_bytes
                     : (left.position + sector_bytes - 1) / sector_bytes;
      from = std::clamp<std::uint64_t>(from, rescue.file->start,
                                       rescue.file->start + rescue.file->length);
    }
    if (!retry_bad(rescue, number, static_cast<std::uint32_t>(from))) return false;
  }
  return true;
}

}  // namespace

exit_status start_rescue(const image_file& file, bool resume) {
  map_name = image_map_name();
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

void reset_rescue() {
  map_name.clear();
  have_map = false;
  map_reset(0, 0, block_status::untried);
}

bool rescue_map_loaded() { return have_map; }

exit_status rescue_phases(image_file& file, std::uint32_t done) {
  rescue_pass rescue{.file = &file, .trying = file.start};
  if (!have_map) {
    if (!map_from_kept_part(rescue, done)) return abort_rescue(rescue);
    // The volume descriptor's sector starts bad when recognition lost it.
    if (descriptor_lost && lost_descriptor >= file.start + done &&
        lost_descriptor - file.start < file.length)
      map_mark(lost_descriptor, 1, block_status::bad);
  }
  finished_rewritten = 0;
  if (make_checksums && !refresh_finished(rescue)) return abort_rescue(rescue);
  rescue.failed = map_count(block_status::untrimmed) + map_count(block_status::unscraped) +
                  map_count(block_status::bad);
  // The retries resume where the map left them only when no earlier phase
  // has work left.
  bool only_retries = have_map && rescue.failed == map_count(block_status::bad) &&
                      map_count(block_status::untried) == 0;

  if (!copy_untried(rescue) || !trim_untrimmed(rescue) || !scrape_unscraped(rescue) ||
      !retry_passes_left(rescue, only_retries))
    return abort_rescue(rescue);

  // A file resumed from a map may stop short of sectors that never read.
  image_fit_length(file);
  rescue.phase = block_status::finished;
  rescue.pass = 1;
  rescue.trying = file.start + file.length;
  if (!save_map(rescue)) return abort_rescue(rescue);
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
