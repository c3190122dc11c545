// The verify pass and the comparison of image files with the disc. The disc
// is read through the copy step, chunk by chunk, and each chunk is compared
// with the same sectors of the file; a sector that differs is read once
// more: a disc that gives other bytes again is at fault, not the image.
#include "imager/verify.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/report_failure.h"
#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/map_file.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/rescue_map.h"
#include "imager/run_state.h"
#include "imager/volume_descriptor.h"

bool verify_mode = false;

namespace {

// The file's sectors of a chunk, the disc's kept while single sectors are
// read again, and zeros for the sums of sectors not compared.
unsigned char file_buf[sector_buf_bytes];
unsigned char disc_copy[sector_buf_bytes];
const unsigned char zeros[sector_buf_bytes] = {};

// A run of differing sectors of the file being verified.
struct sector_run {
  std::uint32_t first;
  std::uint32_t count;
};

// The verify pass of a split image compares the sectors that two pieces
// share in both, and counts a sector of the disc once: bit i of found (or
// of skipped) is set for sector first + i, found to differ (or not
// compared) in the piece before (earlier) or in this one (later).
struct shared_sectors {
  bool in_use = false;
  std::uint32_t first = 0;
  std::uint32_t found = 0;
  std::uint32_t skipped = 0;
  bool holds(std::uint32_t sector) const {
    return in_use && sector >= first && sector - first < piece_overlap;
  }
};

// The verify pass: what it found over every image file so far, and in the
// file being compared.
struct verify_pass {
  comparison verified;
  std::uint64_t not_compared = 0;
  std::uint64_t differing_in_file = 0;
  std::vector<sector_run> differing_runs;
  shared_sectors earlier_shared, later_shared;
  // The maps written for the files that differ, as a line's list.
  std::string difference_maps;
  unsigned difference_map_count = 0;
  // Set when a read failed because the disc was taken out or the drive went
  // away: the pass stops there, since what it would find is no difference.
  bool disc_went_away = false;
  std::uint32_t gone_at = 0;
};
verify_pass pass;

// One comparison under way: the context of the observer of its chunks.
struct comparing {
  image_file* file;
  comparison* found;
  compare_purpose purpose;
  // The run's first sector and its progress line, which the sectors read
  // again one by one go on drawing.
  std::uint32_t first;
  std::uint32_t progress_done;
  std::uint32_t progress_total;
  // The first sector of the chunk whose file sectors are in file_buf.
  std::uint32_t chunk_first = 0;
};

// The verify pass, as against the check of a resumed file's kept part.
bool verifying(const comparing& c) {
  return c.purpose == compare_purpose::verify || c.purpose == compare_purpose::verify_with_sums;
}

// The check before a resumed rescue: a file sector of zeros may be one the
// rescue did not read, and is no difference.
bool zeros_not_read(const comparing& c, const unsigned char* in_file) {
  return c.purpose == compare_purpose::rescue_resume_check && sector_is_zeros(in_file);
}

// Sectors from .. to - 1 are not compared: returns how many of them are
// not counted yet (all but those the piece before left out too), and marks
// those that the next piece holds again.
std::uint64_t not_compared_once(std::uint32_t from, std::uint32_t to) {
  std::uint64_t count = to - from;
  for (std::uint32_t s = from; s < to && s - from < piece_overlap; ++s) {
    if (pass.earlier_shared.holds(s) &&
        (pass.earlier_shared.skipped >> (s - pass.earlier_shared.first) & 1))
      --count;
  }
  // Those that the next piece holds again, from the end of the run.
  for (std::uint32_t s = to; s > from && to - s < piece_overlap;) {
    --s;
    if (pass.later_shared.holds(s))
      pass.later_shared.skipped |= 1u << (s - pass.later_shared.first);
  }
  return count;
}

// A differing sector of the comparison; the verify pass keeps its runs for
// the file's map.
void note_difference(const comparing& c, std::uint32_t sector, bool disc_fault) {
  ++pass.differing_in_file;
  std::vector<sector_run>& runs = pass.differing_runs;
  if (verifying(c)) {
    if (!runs.empty() && runs.back().first + runs.back().count == sector)
      ++runs.back().count;
    else
      runs.push_back({sector, 1});
  }
  shared_sectors& later = pass.later_shared;
  const shared_sectors& earlier = pass.earlier_shared;
  if (later.holds(sector)) later.found |= 1u << (sector - later.first);
  if (earlier.holds(sector) && (earlier.found >> (sector - earlier.first) & 1)) return;
  comparison& found = *c.found;
  if (found.differing == 0) found.first_differing = sector;
  ++found.differing;
  if (disc_fault) ++found.disc_faults;
}

// The copy step over sectors first .. first + count - 1 of the comparison's
// run, one by one, with the run's progress line.
copy_result read_one_by_one(const comparing& c, std::uint32_t first, std::uint32_t count,
                            const copy_observers* observers) {
  return copy_sectors({.first = first,
                       .count = count,
                       .chunk = 1,
                       .kind = copy_kind::disc_only,
                       .on_failure = read_failure::zeros,
                       .file = c.file,
                       .progress_done = c.progress_done + (first - c.first),
                       .progress_total = c.progress_total,
                       .observers = observers});
}

// After a read of the verify pass that failed: whether it failed for want
// of a disc, which ends the pass at sector.
bool lost_the_disc(const comparing& c, bool read, std::uint32_t sector) {
  if (read || !verifying(c) || !disc_gone()) return false;
  pass.disc_went_away = true;
  pass.gone_at = sector;
  return true;
}

// A sector of a chunk that did not read, read on its own: one that fails
// again, or reads otherwise than the file, differs by the disc's fault.
bool compare_alone(void* context, std::uint32_t sector, std::uint32_t, bool read) {
  const comparing& c = *static_cast<comparing*>(context);
  if (lost_the_disc(c, read, sector)) return false;
  const unsigned char* in_file = file_buf + std::size_t{sector - c.chunk_first} * sector_bytes;
  if (zeros_not_read(c, in_file)) return true;
  if (!read || std::memcmp(sector_buf, in_file, sector_bytes) != 0) {
    note_difference(c, sector, true);
    show_failed_sectors(capped_count(pass.differing_in_file));
  }
  return true;
}

// A sector that differs, read once more: the disc is at fault when it
// fails now or gives other bytes than in the chunk, kept in disc_copy.
bool compare_again(void* context, std::uint32_t sector, std::uint32_t, bool read) {
  const comparing& c = *static_cast<comparing*>(context);
  if (lost_the_disc(c, read, sector)) return false;
  const unsigned char* first_read = disc_copy + std::size_t{sector - c.chunk_first} * sector_bytes;
  note_difference(c, sector, !read || std::memcmp(sector_buf, first_read, sector_bytes) != 0);
  show_failed_sectors(capped_count(pass.differing_in_file));
  return true;
}

// After each chunk of the disc: the file's same sectors, compared.
bool compare_chunk(void* context, std::uint32_t first, std::uint32_t count, bool read) {
  comparing& c = *static_cast<comparing*>(context);
  if (c.purpose == compare_purpose::verify_with_sums) add_verify_sectors(first, sector_buf, count);
  if (!image_read_asking(*c.file, first - c.file->start, file_buf, count)) return false;
  c.chunk_first = first;
  if (lost_the_disc(c, read, first)) return false;
  if (!read) {
    // A chunk that did not read is tried sector by sector, now that the
    // copy read it.
    const copy_observers alone{.context = &c, .after_chunk = compare_alone};
    if (read_one_by_one(c, first, count, &alone).status != status_done) return false;
    show_failed_sectors(capped_count(pass.differing_in_file));
    return true;
  }
  bool kept = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t offset = std::size_t{i} * sector_bytes;
    const unsigned char* disc = (kept ? disc_copy : sector_buf) + offset;
    if (std::memcmp(disc, file_buf + offset, sector_bytes) == 0) continue;
    if (zeros_not_read(c, file_buf + offset)) continue;
    if (!verifying(c)) {
      note_difference(c, first + i, false);
      continue;
    }
    // The chunk is kept while its differing sectors are read again, within
    // the progress line drawn before it.
    if (!kept) {
      std::memcpy(disc_copy, sector_buf, std::size_t{count} * sector_bytes);
      kept = true;
    }
    const copy_observers again{.context = &c, .after_chunk = compare_again};
    if (copy_sectors({.first = first + i,
                      .count = 1,
                      .chunk = 1,
                      .kind = copy_kind::disc_only,
                      .on_failure = read_failure::zeros,
                      .file = c.file,
                      .observers = &again})
            .status != status_done)
      return false;
  }
  show_failed_sectors(capped_count(pass.differing_in_file));
  return true;
}

// Zeros into the verify sums for sectors first .. first + count - 1, which
// the image holds as zeros and the pass does not read.
void add_zeros(std::uint32_t first, std::uint32_t count) {
  while (count != 0) {
    std::uint32_t chunk = count < buffer_sectors ? count : buffer_sectors;
    add_verify_sectors(first, zeros, chunk);
    first += chunk;
    count -= chunk;
  }
}

// The file's differing sectors go into its map as bad, the rest as they
// were (a rescue's map) or finished, so that a rescue resumed with one retry
// pass reads exactly those again.
void save_difference_map(const image_file& file, bool map_loaded) {
  if (!map_loaded) map_reset(file.start, file.length, block_status::finished);
  for (const sector_run& run : pass.differing_runs)
    map_mark(run.first, run.count, block_status::bad);
  std::string name = image_map_name();
  if (!map_save(name.c_str(), sector_position(file.start + file.length), block_status::finished,
                1)) {
    report_failure(status_differs, "ERROR: \"%s\" could not be created.\n", name.c_str());
    return;
  }
  pass.difference_maps += pass.difference_maps.empty() ? "\"" : ", \"";
  pass.difference_maps += name + "\"";
  ++pass.difference_map_count;
}

// Compares one image file, named by image_name, that starts at disc sector
// start. In rescue mode only the sectors its map calls finished are
// compared; the others are counted in the pass's not_compared.
exit_status verify_file(std::uint32_t start) {
  image_file file;
  if (!image_open_for_reading(file, image_name))
    return report_failure(status_cannot_write, "ERROR: \"%s\" could not be read.\n", image_name);
  file.start = start;
  file.length = image_file_length(start);
  read_failure on_failure = rescue_mode ? read_failure::zeros : read_failure::ask;
  bool sums = make_checksums;
  compare_purpose purpose = sums ? compare_purpose::verify_with_sums : compare_purpose::verify;
  pass.differing_in_file = 0;
  set_phase("verify", 0, file.length, "differ");
  show_progress(progress_start, file.length);
  con_cursor(0);

  exit_status status = status_done;
  pass.differing_runs.clear();
  bool map_loaded = rescue_mode && load_map(image_map_name().c_str(), file.start, file.length,
                                            image_size(file)) == map_load_result::loaded;
  if (map_loaded) {
    std::uint32_t from = file.start, first = 0, count = 0;
    while (status == status_done && map_next(block_status::finished, from, first, count)) {
      if (sums) add_zeros(from, first - from);
      pass.not_compared += not_compared_once(from, first);
      status = compare_with_disc(file,
                                 {.first = first,
                                  .count = count,
                                  .on_failure = on_failure,
                                  .purpose = purpose,
                                  .progress_done = first - file.start,
                                  .progress_total = file.length},
                                 pass.verified);
      from = first + count;
    }
    std::uint32_t end = file.start + file.length;
    if (status == status_done) {
      if (sums) add_zeros(from, end - from);
      pass.not_compared += not_compared_once(from, end);
    }
  } else {
    status = compare_with_disc(file,
                               {.first = file.start,
                                .count = file.length,
                                .on_failure = on_failure,
                                .purpose = purpose,
                                .progress_total = file.length},
                               pass.verified);
  }
  set_phase(nullptr, 0, 0, "");
  // An abort leaves its line; a finished comparison clears it.
  if (status != status_done) {
    _cputs("\r\n");
  } else {
    _putch('\r');
    con_clear_eol();
  }
  con_cursor(2);
  image_close(file);
  if (pass.disc_went_away)
    return report_failure(status_aborted,
                          "ERROR: The disc or the drive went away at sector %s: the image is "
                          "written, but the verify pass did not end.\n",
                          format_number(pass.gone_at));
  if (status == status_done && !pass.differing_runs.empty()) save_difference_map(file, map_loaded);
  return status;
}

exit_status verify_piece(std::uint32_t start) {
  if (split_mode) {
    pass.earlier_shared = pass.later_shared;
    pass.later_shared = {true, start + piece_stride, 0, 0};
  }
  return verify_file(start);
}

void print_outcome(const verify_pass& p, bool sums_equal) {
  const comparison& found = p.verified;
  std::uint64_t not_compared = p.not_compared;
  if (found.differing == 0 && not_compared == 0) {
    std::fputs("Verified: the image is identical to the disc.", stdout);
  } else if (found.differing == 0) {
    std::uint64_t read = total_sectors - not_compared;
    std::fputs("The ", stdout);
    print_number(stdout, read);
    std::fputs(read == 1 ? " sector that was read is" : " sectors that were read are", stdout);
    std::fputs(" identical to the disc; ", stdout);
    print_number(stdout, not_compared);
    std::fputs(not_compared == 1 ? " was not read." : " were not read.", stdout);
  } else {
    bool one = found.differing == 1;
    std::fputs("Verify: ", stdout);
    print_number(stdout, found.differing);
    if (one)
      std::printf(" sector differs: sector %s.", format_number(found.first_differing));
    else
      std::printf(" sectors differ; the first is sector %s.", format_number(found.first_differing));
    if (found.disc_faults != 0) {
      if (one) {
        std::fputs(" The disc read it otherwise the second time", stdout);
      } else {
        std::fputs(" The disc read ", stdout);
        print_number(stdout, found.disc_faults);
        std::fputs(" of them otherwise the second time", stdout);
      }
      std::fputs(": a disc fault, not an image fault.", stdout);
    }
    if (not_compared != 0) {
      std::fputs(" ", stdout);
      print_number(stdout, not_compared);
      std::fputs(not_compared == 1 ? " sector that could not be read was not compared."
                                   : " sectors that could not be read were not compared.",
                 stdout);
    }
    if (p.difference_map_count != 0)
      std::printf(" %s %s %s; drevik -r1 reads %s again when answered R (or given -k).",
                  p.difference_maps.c_str(), p.difference_map_count == 1 ? "lists" : "list",
                  one ? "it" : "them", one ? "it" : "them");
  }
  if (sums_equal) std::fputs(" The sums read again are those written.", stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

}  // namespace

exit_status compare_with_disc(image_file& file, const compare_params& params, comparison& found) {
  comparing context{.file = &file,
                    .found = &found,
                    .purpose = params.purpose,
                    .first = params.first,
                    .progress_done = params.progress_done,
                    .progress_total = params.progress_total};
  const copy_observers observers{.context = &context, .after_chunk = compare_chunk};
  return copy_sectors({.first = params.first,
                       .count = params.count,
                       .kind = copy_kind::disc_only,
                       .on_failure = params.on_failure,
                       .file = &file,
                       .progress_done = params.progress_done,
                       .progress_total = params.progress_total,
                       .observers = &observers})
      .status;
}

exit_status check_resumed_file(image_file& file, std::uint32_t done) {
  // In rescue mode a read that fails cannot tell; the rest is not compared.
  read_failure on_failure = rescue_mode ? read_failure::stop : read_failure::ask;
  compare_purpose purpose =
      rescue_mode ? compare_purpose::rescue_resume_check : compare_purpose::resume_check;
  comparison found;
  // The kept sectors that are compared, as disc sectors; the tail runs
  // from tail_first to tail_end.
  std::uint32_t tail_end = file.start + done;
  bool descriptor = file.start == 0 && done > descriptor_sector;
  if (rescue_map_loaded()) {
    std::uint32_t first = 0, count = 0;
    tail_end = map_next(block_status::untried, file.start, first, count) ? first
                                                                         : file.start + file.length;
    // The last finished run before the first untried sector.
    std::uint32_t from = file.start, run_end = file.start;
    while (map_next(block_status::finished, from, first, count) && first < tail_end) {
      run_end = first + count < tail_end ? first + count : tail_end;
      from = first + count;
    }
    tail_end = run_end;
    descriptor = file.start == 0 &&
                 map_next(block_status::finished, descriptor_sector, first, count) &&
                 first == descriptor_sector;
  }
  std::uint32_t tail_first =
      tail_end - file.start > resume_backoff ? tail_end - resume_backoff : file.start;
  if (rescue_map_loaded()) {
    // Only finished sectors: the tail starts after the last sector that is not.
    std::uint32_t first = 0, count = 0;
    for (std::uint32_t from = tail_first;
         map_next(block_status::finished, from, first, count) && first < tail_end;
         from = first + count)
      if (first > tail_first) tail_first = first;
  }
  exit_status status = status_done;
  if (descriptor && (descriptor_sector < tail_first || descriptor_sector >= tail_end))
    status = compare_with_disc(
        file,
        {.first = descriptor_sector, .count = 1, .on_failure = on_failure, .purpose = purpose},
        found);
  if (status == status_done && found.differing == 0 && tail_first < tail_end)
    status = compare_with_disc(file,
                               {.first = tail_first,
                                .count = tail_end - tail_first,
                                .on_failure = on_failure,
                                .purpose = purpose},
                               found);
  if (status != status_done) return status;
  if (found.differing == 0) return status_done;
  return report_failure(status_kept, "ERROR: \"%s\" does not match the disc at sector %s.\n",
                        image_name, format_number(found.first_differing));
}

exit_status verify_image() {
  bool sums = make_checksums;
  if (sums && !begin_verify_sums())
    return report_failure(status_no_memory, "ERROR: The system cannot compute MD5 and SHA-1.\n");
  pass = {};
  exit_status status = for_each_image_file(verify_piece);
  pass.earlier_shared = pass.later_shared = {};
  if (status != status_done) return status;
  bool sums_equal = sums && verify_sums_equal();
  print_outcome(pass, sums_equal);
  return pass.verified.differing == 0 ? status_done : status_differs;
}
