// Recognising the disc and laying out its image: the descriptor in sector
// 16, the partitions of its system area, the table of contents for audio,
// enhanced and multi-session CDs and DVDs, and the UDF volume when there is
// no ISO 9660 descriptor.
#include "imager/disc_layout.h"

#include "common/byte_fields.h"

#include "common/report_failure.h"
#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/run_state.h"
#include "imager/udf_descriptor.h"
#include "imager/volume_descriptor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

sector_run zero_runs[max_zero_runs];
std::uint32_t zero_run_count = 0;
sector_run tail_runs[max_zero_runs];
std::uint32_t tail_run_count = 0;
std::uint32_t disc_sectors = 0;
bool descriptor_lost = false;
std::uint32_t lost_descriptor = descriptor_sector;

namespace {

// A session's volume descriptor lies 16 sectors past its start; the first
// session's is sector 16.
constexpr std::uint32_t descriptor_offset = 16;
// A descriptor's volume holds at least the system area and itself.
constexpr std::uint32_t least_volume = descriptor_offset + 1;
// The sectors between two sessions of a CD that the drive cannot read: the
// lead-out, lead-in and pre-gap after the first session, and after each
// later one.
constexpr std::uint32_t first_cd_gap = 11'400;
constexpr std::uint32_t later_cd_gap = 6'900;
// A track written track-at-once ends in this many sectors that do not read.
constexpr std::uint32_t run_out = 2;
// Sectors after the image's end that are looked at for data.
constexpr std::uint32_t after_end_look = 32;

const char unknown_format[] = "ERROR: Unknown CD/DVD format or drive not ready.\n";

// The descriptor that recognition left in sector_buf, kept while the layout
// reads other sectors.
unsigned char kept_descriptor[sector_bytes];

void keep_descriptor() { std::memcpy(kept_descriptor, sector_buf, sector_bytes); }
void restore_descriptor() { std::memcpy(sector_buf, kept_descriptor, sector_bytes); }

std::optional<exit_status> fail(exit_status status, const char* message) {
  return report_failure(status, "%s", message);
}

void add_run(sector_run* runs, std::uint32_t& count, std::uint32_t first, std::uint32_t end) {
  if (end <= first) return;
  if (count > 0) {
    sector_run& last = runs[count - 1];
    if (last.first + last.count == first) {
      last.count += end - first;
      return;
    }
  }
  if (count < max_zero_runs) runs[count++] = {first, end - first};
}

void add_zero_run(std::uint32_t first, std::uint32_t end) {
  add_run(zero_runs, zero_run_count, first, end);
}

// For each tail run, the start of the CD gap before the next session, a
// sector that a probe reads when the session's data reaches it; 0 for none.
std::uint32_t tail_gap_starts[max_zero_runs];

void add_tail_run(std::uint32_t first, std::uint32_t end, std::uint32_t gap_start) {
  std::uint32_t before = tail_run_count;
  add_run(tail_runs, tail_run_count, first, end);
  if (tail_run_count > before) tail_gap_starts[tail_run_count - 1] = gap_start;
}

// The first sector of sector_buf, kept while a probe reads.
unsigned char probe_keep[sector_bytes];

// Sector f does not read: whether it starts the gap before the next session,
// a run of sectors that do not read up to end (the next session's start, or
// the known gap's). A few probes tell, in disc order: f + 1, f + 2, f + 4,
// ... below end, end - 1 and gap_start; those below known are known not to
// read and are skipped. Returns 0 when none reads: f starts the gap.
// Otherwise f lies in the session's data, which reaches the first probe that
// reads: returns the sector after it, where the session's end is looked for
// again. A disc that went away settles nothing: then f + 1.
std::uint32_t data_goes_on(std::uint32_t f, std::uint32_t end, std::uint32_t gap_start,
                           std::uint32_t known) {
  std::uint32_t probes[40];
  std::uint32_t n = 0;
  for (std::uint64_t p = std::uint64_t{f} + 1; p < end; p = f + 2 * (p - f))
    probes[n++] = static_cast<std::uint32_t>(p);
  if (end > f + 1) probes[n++] = end - 1;
  if (gap_start > f && gap_start < end) probes[n++] = gap_start;
  std::sort(probes, probes + n);
  std::memcpy(probe_keep, sector_buf, sector_bytes);
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < n && found == 0; ++i) {
    if (probes[i] < known || (i > 0 && probes[i] == probes[i - 1])) continue;
    if (read_sectors(1, probes[i]))
      found = probes[i] + 1;
    else if (disc_gone())
      found = f + 1;
  }
  std::memcpy(sector_buf, probe_keep, sector_bytes);
  return found;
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

// Tracks that ascend, each starting before the lead-out.
bool toc_in_order(const disc_toc& toc) {
  for (std::uint32_t i = 0; i < toc.count; ++i)
    if ((i > 0 && toc.tracks[i].start <= toc.tracks[i - 1].start) ||
        toc.tracks[i].start >= toc.lead_out)
      return false;
  return true;
}

void say_toc_not_used() {
  std::puts(
      "The drive's table of contents does not fit the disc (tracks out of order, past the "
      "lead-out or inside a data session): it is not used.");
}

// Reads the descriptor of the session that starts at start into sector_buf.
// Returns false when it does not read or is neither ISO 9660 nor High Sierra.
bool session_descriptor(std::uint32_t start) {
  if (start > 0xFFFFFFFFu - descriptor_offset || !read_sectors(1, start + descriptor_offset))
    return false;
  recognise_descriptor();
  return disc_format != 'U';
}

// The least end of the data of the session at start by its descriptor, from
// 0 up to 2^32: writers record the size from the session's start, and some
// from sector 0, so a size that reaches past the start may count from 0.
// Returns 0 when the descriptor does not read.
std::uint64_t least_data_end(std::uint32_t start) {
  if (!session_descriptor(start)) return 0;
  std::uint32_t size = volume_space_size();
  return size > start ? size : std::uint64_t{start} + size;
}

// The lead-out of the session that holds the track at start, from the
// drive's full table of contents: the first that follows it; 0 when none.
std::uint32_t session_lead_out(const std::uint32_t* lead_outs, std::uint32_t sessions,
                               std::uint32_t start) {
  std::uint32_t found = 0;
  for (std::uint32_t i = 0; i < sessions; ++i)
    if (lead_outs[i] > start && (found == 0 || lead_outs[i] < found)) found = lead_outs[i];
  return found;
}

// The end of the data session at start, before the next session at next.
// The drive's lead-out of the session settles it: the sectors after it are
// zeros. Otherwise the sectors up to the descriptor's least end are read;
// where the CD gap before the next session does not read, it is zeros; and
// where the sector after the least end does not read and no probe after it
// reads, the rest is. What is still unsettled is read up to the first sector
// that starts a run of unreadable sectors reaching the gap, and the rest
// written as zeros.
void lay_out_session_end(std::uint32_t start, std::uint32_t next, std::uint32_t gap,
                         std::uint32_t lead_out, std::uint64_t least_end) {
  if (lead_out > start && lead_out <= next) {
    add_zero_run(lead_out, next);
    return;
  }
  // Without a descriptor nothing tells where the data ends: only a CD gap
  // that does not read is zeros, the rest is read as the session's.
  bool described = least_end != 0;
  if (!described) least_end = next;
  std::uint32_t end = least_end < next ? static_cast<std::uint32_t>(least_end) : next;
  std::uint32_t unsettled = next;
  std::uint32_t gap_start = next - start > gap ? next - gap : 0;
  if (gap_start != 0 && (gap_start >= end || !described) && !read_sectors(1, gap_start)) {
    unsettled = gap_start;
    add_zero_run(unsettled, next);
  } else if (end < next && !read_sectors(1, end)) {
    // A bad sector of the session's data, or the gap's start.
    std::uint32_t from = data_goes_on(end, next, gap_start, end + 1);
    if (from == 0) {
      add_zero_run(end, next);
      return;
    }
    end = from;
  }
  if (described) add_tail_run(end, unsettled, gap_start);
}

void print_layout(std::uint32_t sessions, std::uint32_t last_start) {
  std::printf("The image holds %u sessions; the last one starts at sector %s.\n", sessions,
              format_number(last_start));
  for (std::uint32_t i = 0; i < tail_run_count; ++i) {
    std::printf("Sectors %s", format_number(tail_runs[i].first));
    std::printf(
        " to %s end a session: they are read up to the first that does not read, and "
        "the rest up to the next session is written as zeros.\n",
        format_number(tail_runs[i].first + tail_runs[i].count - 1));
  }
  for (std::uint32_t i = 0; i < zero_run_count; ++i) {
    std::printf("Sectors %s", format_number(zero_runs[i].first));
    std::printf(" to %s lie between the sessions and are written as zeros.\n",
                format_number(zero_runs[i].first + zero_runs[i].count - 1));
  }
}

// The last session's end: the track's end, or its descriptor's end where
// that falls on the run-out sectors just before it.
std::uint32_t last_session_end(std::uint32_t start, std::uint32_t track_end_at) {
  std::uint32_t size = volume_space_size();
  for (std::uint64_t end : {std::uint64_t{start} + size, std::uint64_t{size}})
    if (end > start && end < track_end_at && track_end_at - end <= run_out)
      return static_cast<std::uint32_t>(end);
  return track_end_at;
}

std::optional<exit_status> settle_from(const disc_toc* toc, bool readable);

// A disc whose last data track starts after sector 0: a multi-session disc,
// or an enhanced CD with its audio first. The image runs from sector 0 to
// the end of the last data track; audio tracks and the gaps after earlier
// sessions are zeros. The descriptor left in sector_buf is the last
// session's. A table whose data sessions overlap, or hold an audio track, is
// not used.
std::optional<exit_status> lay_out_sessions(const disc_toc& toc, std::uint32_t last) {
  std::uint32_t lead_outs[99] = {};
  std::uint32_t full_sessions = read_session_lead_outs(lead_outs, 99);
  std::uint32_t sessions = 0;
  for (std::uint32_t i = 0; i < last; ++i) {
    std::uint32_t start = toc.tracks[i].start;
    std::uint32_t next = toc.tracks[i + 1].start;
    if (!toc.tracks[i].data) {
      // The audio tracks before the first data track are one session.
      if (i == 0) ++sessions;
      add_zero_run(start, next);
      continue;
    }
    std::uint64_t least_end = least_data_end(start);
    if (least_end > next) {
      reset_disc_layout();
      say_toc_not_used();
      return settle_from(nullptr, detect_format());
    }
    ++sessions;
    lay_out_session_end(start, next, sessions == 1 ? first_cd_gap : later_cd_gap,
                        session_lead_out(lead_outs, full_sessions, start), least_end);
  }
  ++sessions;
  std::uint32_t last_start = toc.tracks[last].start;
  std::uint32_t end = track_end(toc, last);
  // Rescue mode reads the descriptor a second time before it counts as lost.
  bool found = session_descriptor(last_start) || (rescue_mode && session_descriptor(last_start));
  if (!found) {
    if (rescue_mode) {
      // Imaged as the table of contents lays it out, the descriptor's sector
      // bad in the map for the retry passes.
      disc_format = 'N';
      disc_sectors = end;
      descriptor_lost = true;
      lost_descriptor = last_start + descriptor_offset;
      std::printf("The volume descriptor of the last session (sector %s) cannot be read: ",
                  format_number(lost_descriptor));
      std::printf("imaging the %s sectors of the table of contents as a disc without a label.\n",
                  format_number(end));
      print_layout(sessions, last_start);
      return std::nullopt;
    }
    reset_disc_layout();
    return report_failure(status_no_disc,
                          "ERROR: The volume descriptor of the last session (sector %s) cannot "
                          "be read.\n",
                          format_number(last_start + descriptor_offset));
  }
  disc_sectors = last_session_end(last_start, end);
  print_layout(sessions, last_start);
  return std::nullopt;
}

// The end, in sectors, of the partitions that the system area (sectors 0 to
// 15) records: every MBR partition but a protective 0xEE one, every GPT
// partition and the GPT's backup header, in 512-byte blocks rounded up to
// whole sectors. 0 when it records none.
std::uint64_t partitions_end() {
  constexpr std::uint32_t block = 512;
  constexpr std::uint32_t area = descriptor_offset * sector_bytes;
  if (!read_sectors(1, 0)) return 0;
  // A GPT whose entries reach past sector 0 needs the whole system area.
  if (std::memcmp(sector_buf + block, "EFI PART", 8) == 0 &&
      le64(sector_buf + block + 72) * block +
              std::uint64_t{le32(sector_buf + block + 80)} * le32(sector_buf + block + 84) >
          sector_bytes &&
      !read_sectors(descriptor_offset, 0))
    return 0;
  std::uint64_t end = 0;  // in blocks
  if (sector_buf[510] == 0x55 && sector_buf[511] == 0xAA) {
    for (int i = 0; i < 4; ++i) {
      const unsigned char* entry = sector_buf + 446 + 16 * i;
      std::uint32_t count = le32(entry + 12);
      // A protective entry counts through the GPT it protects.
      if (entry[4] == 0 || entry[4] == 0xEE || count == 0) continue;
      std::uint64_t e = std::uint64_t{le32(entry + 8)} + count;
      if (e > end) end = e;
    }
  }
  const unsigned char* gpt = sector_buf + block;
  if (std::memcmp(gpt, "EFI PART", 8) == 0) {
    std::uint64_t backup = le64(gpt + 32);
    if (backup + 1 > end) end = backup + 1;
    std::uint64_t entries = le64(gpt + 72);
    std::uint32_t count = le32(gpt + 80);
    std::uint32_t size = le32(gpt + 84);
    if (size >= 128 && entries < area / block) {
      for (std::uint64_t at = entries * block; count > 0 && at + size <= area;
           at += size, --count) {
        const unsigned char* entry = sector_buf + at;
        bool used = false;
        for (int k = 0; k < 16; ++k) used = used || entry[k] != 0;
        std::uint64_t last = le64(entry + 40);
        if (used && last + 1 > end) end = last + 1;
      }
    }
  }
  return (end * block + sector_bytes - 1) / sector_bytes;
}

// An ISO 9660 or High Sierra disc imaged from its descriptor (in
// sector_buf): its volume, or past it to the end of the partitions appended
// after it, never past the drive's length. A size that holds not even the
// descriptor is not trusted: the drive's length is imaged.
std::optional<exit_status> settle_single_session() {
  std::uint32_t size = volume_space_size();
  std::uint32_t length = 0;
  bool have_length = false;
  if (size < least_volume) {
    keep_descriptor();
    have_length = drive_disc_length(length);
    restore_descriptor();
    if (!have_length) return fail(status_no_disc, unknown_format);
    disc_sectors = length;
    std::printf("The volume descriptor gives the disc %s sectors: ", format_number(size));
    std::printf("imaging the drive's %s sectors.\n", format_number(length));
    return std::nullopt;
  }
  keep_descriptor();
  // Partitions after the volume need room for them on the disc.
  have_length = drive_disc_length(length);
  std::uint64_t partitions = have_length && length > size ? partitions_end() : 0;
  if (partitions > size) {
    disc_sectors = partitions < length ? static_cast<std::uint32_t>(partitions) : length;
    std::printf("The image holds the partitions after the volume: %s sectors.\n",
                format_number(disc_sectors));
  }
  restore_descriptor();
  return std::nullopt;
}

std::optional<exit_status> settle_udf() {
  std::uint32_t sectors = 0;
  if (!drive_disc_length(sectors))
    return fail(status_no_disc,
                "ERROR: UDF disc, but the drive does not tell its length: it cannot be imaged.\n");
  std::uint32_t end = 0;
  if (!udf_volume_end(sectors, end))
    return report_failure(status_no_disc,
                          "ERROR: UDF disc, but no anchor of its volume confirms the drive's "
                          "length of %s sectors: it cannot be imaged.\n",
                          format_number(sectors));
  read_udf_volume();
  disc_format = 'D';
  disc_sectors = end;
  std::printf("UDF disc, %s sectors.\n", format_number(end));
  return std::nullopt;
}

// Rescue mode, sector 16 unreadable: tried once more, as the rescue's
// scrape tries a sector of a failed chunk; then a UDF volume is looked for
// by its anchor at 256, else the drive's length is imaged under the name of
// a disc without a label, and the rescue's retry passes try sector 16 again
// like any other bad sector.
std::optional<exit_status> settle_without_descriptor() {
  if (read_sectors(1, descriptor_offset)) {
    recognise_descriptor();
    if (disc_format != 'U') return settle_single_session();
    if (detect_udf()) return settle_udf();
    return fail(status_no_disc, unknown_format);
  }
  std::uint32_t sectors = 0;
  if (!drive_disc_length(sectors))
    return fail(status_no_disc,
                "ERROR: Sector 16 cannot be read and the drive does not tell the disc's length.\n");
  descriptor_lost = true;
  lost_descriptor = descriptor_sector;
  std::uint32_t end = 0;
  if (udf_volume_end(sectors, end) && read_udf_volume()) {
    disc_format = 'D';
    disc_sectors = end;
    std::puts(
        "Sector 16 (the volume descriptor) cannot be read: the UDF volume is found by "
        "its anchor at sector 256.");
    std::printf("UDF disc, %s sectors.\n", format_number(end));
    return std::nullopt;
  }
  disc_format = 'N';
  disc_sectors = sectors;
  std::printf(
      "Sector 16 (the volume descriptor) cannot be read: imaging the drive's %s sectors "
      "as a disc without a label.\n",
      format_number(sectors));
  return std::nullopt;
}

// The layout by the table of contents, or without one (toc null).
std::optional<exit_status> settle_from(const disc_toc* toc, bool readable) {
  int last = toc != nullptr ? last_data_track(*toc) : -1;
  if (readable && disc_format != 'U') {
    // A single-session disc is imaged from its descriptor alone, and so is
    // one whose later data track lies inside the descriptor's volume: that
    // track is no session of its own.
    if (last <= 0 || toc->tracks[last].start == 0 || volume_space_size() > toc->tracks[last].start)
      return settle_single_session();
    return lay_out_sessions(*toc, static_cast<std::uint32_t>(last));
  }
  if (toc != nullptr && last == -1)
    return report_failure(status_no_disc,
                          "ERROR: %c: holds an audio CD: drevik images data tracks only.\n",
                          'A' + drive_index);
  if (readable && detect_udf()) return settle_udf();
  if (last > 0 && toc->tracks[last].start > 0)
    return lay_out_sessions(*toc, static_cast<std::uint32_t>(last));
  if (!readable && rescue_mode) return settle_without_descriptor();
  return fail(status_no_disc, unknown_format);
}

// Sectors after the image's end that the drive's length still holds: up to
// after_end_look of them are read, and data in them is told.
void look_after_end(std::uint32_t end) {
  std::uint32_t length = 0;
  if (!drive_disc_length(length) || length <= end) return;
  std::uint32_t count = length - end < after_end_look ? length - end : after_end_look;
  std::uint32_t first_data = 0, last_data = 0;
  bool data = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!read_sectors(1, end + i)) break;
    if (sector_is_zeros(sector_buf)) continue;
    if (!data) first_data = end + i;
    last_data = end + i;
    data = true;
  }
  if (!data) return;
  std::printf("The disc holds data after the image's end (sectors %s", format_number(first_data));
  std::printf(" to %s).\n", format_number(last_data));
}

}  // namespace

void reset_disc_layout() {
  zero_run_count = 0;
  tail_run_count = 0;
  disc_sectors = 0;
  descriptor_lost = false;
  lost_descriptor = descriptor_sector;
}

std::optional<exit_status> settle_disc() {
  reset_disc_layout();
  allow_extended_reads();
  // The table of contents first: placing its addresses may read sectors.
  disc_toc toc;
  bool have_toc = read_toc(toc);
  if (have_toc && !toc_in_order(toc)) {
    say_toc_not_used();
    have_toc = false;
  }
  bool readable = detect_format();
  std::optional<exit_status> status = settle_from(have_toc ? &toc : nullptr, readable);
  if (status || total_sectors != 0) return status;
  keep_descriptor();
  look_after_end(image_sectors());
  restore_descriptor();
  return status;
}

std::uint32_t image_sectors() { return disc_sectors != 0 ? disc_sectors : volume_space_size(); }

namespace {

// The run of runs (count of them) that holds the sector, or -1.
int run_of(const sector_run* runs, std::uint32_t count, std::uint32_t sector) {
  for (std::uint32_t i = 0; i < count; ++i)
    if (sector - runs[i].first < runs[i].count) return static_cast<int>(i);
  return -1;
}

bool in_zero_run(std::uint32_t sector) { return run_of(zero_runs, zero_run_count, sector) >= 0; }

int tail_run_of(std::uint32_t sector) { return run_of(tail_runs, tail_run_count, sector); }

// Cuts tail run i at sector cut, the start of the gap: from it to the run's
// end is zeros from now on, in the chunk at first too.
void cut_tail_run(std::uint32_t i, std::uint32_t cut, std::uint32_t count, std::uint32_t first) {
  sector_run& run = tail_runs[i];
  std::uint32_t end = run.first + run.count;
  add_zero_run(cut, end);
  run.count = cut - run.first;
  for (std::uint32_t s = cut > first ? cut : first; s < end && s < first + count; ++s)
    std::memset(sector_buf + std::size_t{s - first} * sector_bytes, 0, sector_bytes);
}

// The part of the chunk at first in tail run i, given which of its sectors
// failed: a sector that does not read starts the gap only when no sector
// after it up to the run's end reads, as the chunk's later sectors and the
// probes past the chunk tell. Otherwise it is a bad sector of the data, the
// data reaches the sector that read, and the run goes on after that.
// Returns false when a sector of the data did not read.
bool settle_tail_run(std::uint32_t i, std::uint32_t count, std::uint32_t first,
                     const bool* failed) {
  bool all = true;
  std::uint32_t chunk_end = first + count;
  for (;;) {
    sector_run& run = tail_runs[i];
    std::uint32_t run_end = run.first + run.count;
    std::uint32_t from = run.first > first ? run.first : first;
    std::uint32_t to = run_end < chunk_end ? run_end : chunk_end;
    std::uint32_t f = from;
    while (f < to && !failed[f - first]) ++f;
    if (f >= to) return all;
    // A disc taken out ends no session.
    if (disc_gone()) return false;
    std::uint32_t r = f + 1;
    while (r < to && failed[r - first]) ++r;
    std::uint32_t goes_on = r < to ? r + 1
                            : to == run_end
                                ? 0
                                : data_goes_on(f, run_end, tail_gap_starts[i], chunk_end);
    if (goes_on == 0) {
      cut_tail_run(i, f, count, first);
      return all;
    }
    all = false;
    run.count = goes_on < run_end ? run_end - goes_on : 0;
    run.first = goes_on < run_end ? goes_on : run_end;
  }
}

// A chunk that touches a session's unsettled end and did not read: read
// sector by sector, from the last to the first (each read lands at the
// start of sector_buf and is moved to its place, which no read of an
// earlier sector reaches), then each tail run in it settled. Returns true
// only when every sector but those of a gap read.
bool read_settling_tails(std::uint32_t count, std::uint32_t first) {
  bool failed[buffer_sectors] = {};
  bool all = true;
  for (std::uint32_t k = count; k-- > 0;) {
    std::uint32_t sector = first + k;
    unsigned char* place = sector_buf + std::size_t{k} * sector_bytes;
    bool read = in_zero_run(sector) || read_sectors(1, sector);
    if (in_zero_run(sector)) std::memset(sector_buf, 0, sector_bytes);
    if (k != 0) std::memmove(place, sector_buf, sector_bytes);
    failed[k] = !read;
    if (!read && tail_run_of(sector) < 0) all = false;
  }
  for (std::uint32_t i = 0; i < tail_run_count; ++i)
    if (!settle_tail_run(i, count, first, failed)) all = false;
  return all;
}

bool read_around_zero_runs(std::uint32_t count, std::uint32_t first) {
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

}  // namespace

bool read_disc_sectors(std::uint32_t count, std::uint32_t first) {
  if (read_around_zero_runs(count, first)) return true;
  bool tail = false;
  for (std::uint32_t i = 0; i < count && !tail; ++i) tail = tail_run_of(first + i) >= 0;
  return tail && read_settling_tails(count, first);
}
