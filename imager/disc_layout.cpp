// Recognising the disc and laying out its image: the descriptor in sector
// 16, the table of contents for audio, enhanced and multi-session CDs, and
// the UDF volume when there is no ISO 9660 descriptor.
#include "imager/disc_layout.h"

#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/udf_descriptor.h"

#include <cstdio>
#include <cstring>

sector_run zero_runs[max_zero_runs];
std::uint32_t zero_run_count = 0;
std::uint32_t disc_sectors = 0;
bool descriptor_lost = false;

namespace {

// A session's volume descriptor lies 16 sectors past its start; the first
// session's is sector 16.
constexpr std::uint32_t descriptor_offset = 16;

const char unknown_format[] = "ERROR: Unknown CD/DVD format or drive not ready.\n";

std::optional<exit_status> fail(exit_status status, const char* message) {
  return report_failure(status, "%s", message);
}

void add_zero_run(std::uint32_t first, std::uint32_t end) {
  if (end <= first) return;
  if (zero_run_count > 0) {
    sector_run& last = zero_runs[zero_run_count - 1];
    if (last.first + last.count == first) {
      last.count += end - first;
      return;
    }
  }
  if (zero_run_count < max_zero_runs) zero_runs[zero_run_count++] = {first, end - first};
}

// The last data track, or -1 when the disc has none.
int last_data_track(const disc_toc& toc) {
  for (std::uint32_t i = toc.count; i-- > 0;)
    if (toc.tracks[i].data) return static_cast<int>(i);
  return -1;
}

// Where the track after track i starts: the next track or the lead-out.
std::uint32_t track_end(const disc_toc& toc, std::uint32_t i) {
  return i + 1 < toc.count ? toc.tracks[i + 1].start : toc.lead_out;
}

// Reads the descriptor of the session that starts at start into sector_buf.
// Returns false when it does not read or is neither ISO 9660 nor High Sierra.
bool session_descriptor(std::uint32_t start) {
  if (start > 0xFFFFFFFFu - descriptor_offset || !read_sectors(1, start + descriptor_offset))
    return false;
  recognise_descriptor();
  return disc_format != 'U';
}

// Where the data of the session at start ends, by its descriptor. Writers
// record the size from sector 0 or from the session's start; a size that
// reaches past the session's start and not beyond the next one counts from 0.
std::uint32_t session_data_end(std::uint32_t start, std::uint32_t next) {
  if (!session_descriptor(start)) return next;
  std::uint32_t size = volume_space_size();
  std::uint64_t end = size > start && size <= next ? size : std::uint64_t{start} + size;
  return end > next ? next : static_cast<std::uint32_t>(end);
}

void print_layout(std::uint32_t sessions, std::uint32_t last_start) {
  std::printf("The image holds %u sessions; the last one starts at sector %s.\n", sessions,
              format_number(last_start));
  for (std::uint32_t i = 0; i < zero_run_count; ++i) {
    std::printf("Sectors %s", format_number(zero_runs[i].first));
    std::printf(" to %s lie between the sessions and are written as zeros.\n",
                format_number(zero_runs[i].first + zero_runs[i].count - 1));
  }
}

// A disc whose last data track starts after sector 0: a multi-session disc,
// or an enhanced CD with its audio first. The image runs from sector 0 to
// the end of the last data track; audio tracks and the sectors after each
// earlier session's data are zeros. The descriptor left in sector_buf is the
// last session's.
std::optional<exit_status> lay_out_sessions(const disc_toc& toc, std::uint32_t last) {
  std::uint32_t sessions = 0;
  for (std::uint32_t i = 0; i < last; ++i) {
    std::uint32_t next = toc.tracks[i + 1].start;
    if (!toc.tracks[i].data) {
      // The audio tracks before the first data track are one session.
      if (i == 0) ++sessions;
      add_zero_run(toc.tracks[i].start, next);
      continue;
    }
    ++sessions;
    add_zero_run(session_data_end(toc.tracks[i].start, next), next);
  }
  ++sessions;
  std::uint32_t last_start = toc.tracks[last].start;
  disc_sectors = track_end(toc, last);
  if (!session_descriptor(last_start)) {
    reset_disc_layout();
    return report_failure(status_no_disc,
                          "ERROR: The volume descriptor of the last session (sector %s) cannot "
                          "be read.\n",
                          format_number(last_start + descriptor_offset));
  }
  print_layout(sessions, last_start);
  return std::nullopt;
}

std::optional<exit_status> settle_udf() {
  std::uint32_t sectors = 0;
  if (!drive_disc_length(sectors))
    return fail(status_no_disc,
                "ERROR: UDF disc, but the drive does not tell its length: it cannot be imaged.\n");
  if (!udf_length_confirmed(sectors))
    return report_failure(status_no_disc,
                          "ERROR: UDF disc, but no anchor of its volume confirms the drive's "
                          "length of %s sectors: it cannot be imaged.\n",
                          format_number(sectors));
  read_udf_volume();
  disc_format = 'D';
  disc_sectors = sectors;
  std::printf("UDF disc, %s sectors.\n", format_number(sectors));
  return std::nullopt;
}

// Rescue mode, sector 16 unreadable: tried once more, as the rescue's
// scrape tries a sector of a failed chunk; then the drive's length is imaged
// under the name of a disc without a label, and the rescue's retry passes try
// sector 16 again like any other bad sector.
std::optional<exit_status> settle_without_descriptor() {
  if (read_sectors(1, descriptor_offset)) {
    recognise_descriptor();
    if (disc_format != 'U') return std::nullopt;
    if (detect_udf()) return settle_udf();
    return fail(status_no_disc, unknown_format);
  }
  std::uint32_t sectors = 0;
  if (!drive_disc_length(sectors))
    return fail(status_no_disc,
                "ERROR: Sector 16 cannot be read and the drive does not tell the disc's length.\n");
  disc_format = 'N';
  disc_sectors = sectors;
  descriptor_lost = true;
  std::printf(
      "Sector 16 (the volume descriptor) cannot be read: imaging the drive's %s sectors "
      "as a disc without a label.\n",
      format_number(sectors));
  return std::nullopt;
}

}  // namespace

void reset_disc_layout() {
  zero_run_count = 0;
  disc_sectors = 0;
  descriptor_lost = false;
}

std::optional<exit_status> settle_disc() {
  reset_disc_layout();
  bool readable = detect_format();
  disc_toc toc;
  bool have_toc = read_toc(toc);
  int last = have_toc ? last_data_track(toc) : -1;
  if (disc_format != 'U') {
    // A single-session disc is imaged from its descriptor alone, and so is
    // one whose later data track lies inside the descriptor's volume: that
    // track is no session of its own.
    if (last <= 0 || toc.tracks[last].start == 0 || volume_space_size() > toc.tracks[last].start)
      return std::nullopt;
    return lay_out_sessions(toc, static_cast<std::uint32_t>(last));
  }
  if (have_toc && last == -1)
    return report_failure(status_no_disc,
                          "ERROR: %c: holds an audio CD: drevik images data tracks only.\n",
                          'A' + drive_index);
  if (readable && detect_udf()) return settle_udf();
  if (last > 0 && toc.tracks[last].start > 0)
    return lay_out_sessions(toc, static_cast<std::uint32_t>(last));
  if (!readable && rescue_mode) return settle_without_descriptor();
  return fail(status_no_disc, unknown_format);
}

std::uint32_t image_sectors() { return disc_sectors != 0 ? disc_sectors : volume_space_size(); }

bool read_disc_sectors(std::uint32_t count, std::uint32_t first) {
  // The parts of the chunk outside the zero runs, read from the last to
  // the first: each read lands at the start of sector_buf and is moved to
  // its place, which no read of an earlier part reaches.
  std::uint32_t end = first + count;
  bool touched = false;
  for (std::uint32_t i = 0; i < zero_run_count; ++i)
    if (zero_runs[i].first < end && first < zero_runs[i].first + zero_runs[i].count) touched = true;
  if (!touched) return read_sectors(count, first);
  bool all = true;
  std::uint32_t at = end;
  while (at > first) {
    // The zero run or the readable part that ends at `at`.
    std::uint32_t from = first;
    bool zeros = false;
    for (std::uint32_t i = 0; i < zero_run_count; ++i) {
      std::uint32_t run_end = zero_runs[i].first + zero_runs[i].count;
      if (zero_runs[i].first < at && at <= run_end) {
        zeros = true;
        from = zero_runs[i].first > first ? zero_runs[i].first : first;
      } else if (run_end < at && run_end > from) {
        from = run_end;
      }
    }
    std::size_t offset = std::size_t{from - first} * sector_bytes;
    std::size_t bytes = std::size_t{at - from} * sector_bytes;
    if (!zeros) {
      if (!read_sectors(at - from, from)) all = false;
      if (offset != 0) std::memmove(sector_buf + offset, sector_buf, bytes);
    }
    at = from;
  }
  // The zeros last: the reads land where earlier runs lie.
  for (std::uint32_t i = 0; i < zero_run_count; ++i) {
    std::uint32_t run_end = zero_runs[i].first + zero_runs[i].count;
    std::uint32_t from = zero_runs[i].first > first ? zero_runs[i].first : first;
    std::uint32_t to = run_end < end ? run_end : end;
    if (from < to)
      std::memset(sector_buf + std::size_t{from - first} * sector_bytes, 0,
                  std::size_t{to - from} * sector_bytes);
  }
  return all;
}
