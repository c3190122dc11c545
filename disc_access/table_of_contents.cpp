// Reading the disc's table of contents from the drive: in LBA form where the
// drive answers IOCTL_CDROM_READ_TOC_EX, else in MSF form with its addresses
// unwrapped; and the sessions' lead-outs of the full table of contents.
#include "disc_access/disc_access.h"

#include <cstring>

namespace {

// A CD address counts 75 frames a second and starts 150 frames (two
// seconds) before sector 0; its minute is one byte, so an address wraps
// every 256 minutes.
constexpr std::uint32_t frames_per_second = 75;
constexpr std::uint32_t address_lead = 150;
constexpr std::uint32_t address_wrap = 256 * 60 * frames_per_second;  // 1,152,000 frames
constexpr unsigned char data_control = 0x4;
constexpr unsigned char lead_out_track = 0xAA;
// The full table of contents: a 4-byte header, then 11-byte descriptors;
// point A2 gives the start of a session's lead-out.
constexpr std::size_t full_toc_header = 4;
constexpr std::size_t full_toc_block = 11;
constexpr unsigned char point_lead_out = 0xA2;

std::uint32_t frames_of(const unsigned char* msf) {
  return (std::uint32_t{msf[0]} * 60 + msf[1]) * frames_per_second + msf[2];
}

std::uint32_t sector_of_frames(std::uint64_t frames) {
  return frames < address_lead ? 0 : capped_count(frames - address_lead);
}

std::uint32_t lba_of(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the sector holds an ISO 9660 or High Sierra volume descriptor: a
// track that starts 16 sectors before it is a session.
bool holds_descriptor(std::uint64_t sector) {
  if (sector > 0xFFFFFFFFu || !read_sectors(1, static_cast<std::uint32_t>(sector))) return false;
  return std::memcmp(sector_buf + 1, "CD001", 5) == 0 ||
         std::memcmp(sector_buf + 9, "CDROM", 5) == 0;
}

// MSF addresses only grow along the disc: each one is raised by whole wraps
// to the first value not below the one before it; the lead-out then to the
// last value within the drive's length. A data track that can stand a wrap
// later and still before the next track or the lead-out is placed where its
// session's descriptor is found. at holds the frames of the tracks, then of
// the lead-out.
void unwrap(const disc_toc& toc, std::uint64_t* at) {
  std::uint32_t entries = toc.count + 1;
  // A wrap that passes the drive's length is none: such a table is left as
  // it came, for the layout to judge.
  std::uint32_t length = 0;
  std::uint64_t limit = drive_medium_length(length) ? std::uint64_t{length} + address_lead : 0;
  for (std::uint32_t i = 1; i < entries; ++i)
    while (at[i] < at[i - 1] && at[i] + address_wrap <= limit) at[i] += address_wrap;
  while (at[toc.count] + address_wrap <= limit) at[toc.count] += address_wrap;
  // The probes read into sector_buf: its first sector is kept for the caller.
  static unsigned char kept[sector_bytes];
  std::memcpy(kept, sector_buf, sector_bytes);
  for (std::uint32_t i = toc.count; i-- > 1;) {
    // Only a track with room for a wrap before the next one is in doubt.
    if (!toc.tracks[i].data || at[i] + address_wrap >= at[i + 1]) continue;
    for (std::uint64_t k = at[i]; k < at[i + 1]; k += address_wrap) {
      if (holds_descriptor(std::uint64_t{sector_of_frames(k)} + 16)) {
        at[i] = k;
        break;
      }
    }
  }
  std::memcpy(sector_buf, kept, sector_bytes);
}

// The entries of an answer to READ_TOC or READ_TOC_EX, lba telling the form
// of the addresses. Returns false without a lead-out or a track.
bool take_entries(const CDROM_TOC& answer, DWORD returned, bool lba, disc_toc& toc) {
  // Length counts the bytes after itself: the two track numbers and the
  // entries, the lead-out's included.
  std::uint32_t length = std::uint32_t{answer.Length[0]} << 8 | answer.Length[1];
  std::uint32_t entries = length < 2 ? 0 : (length - 2) / sizeof(TRACK_DATA);
  if (returned >= 4) {
    std::uint32_t delivered = (returned - 4) / sizeof(TRACK_DATA);
    if (delivered < entries) entries = delivered;
  }
  if (entries > MAXIMUM_NUMBER_TRACKS) entries = MAXIMUM_NUMBER_TRACKS;
  std::uint64_t frames[100];
  toc.count = 0;
  bool lead_out = false;
  for (std::uint32_t i = 0; i < entries && !lead_out; ++i) {
    const TRACK_DATA& entry = answer.TrackData[i];
    std::uint64_t at =
        lba ? std::uint64_t{lba_of(entry.Address)} + address_lead : frames_of(entry.Address + 1);
    if (entry.TrackNumber == lead_out_track) {
      lead_out = true;
    } else if (toc.count == sizeof toc.tracks / sizeof toc.tracks[0]) {
      break;
    } else {
      toc.tracks[toc.count] = {entry.TrackNumber, (entry.Control & data_control) != 0, 0};
    }
    frames[toc.count] = at;
    if (!lead_out) ++toc.count;
  }
  if (!lead_out || toc.count == 0) return false;
  if (!lba) unwrap(toc, frames);
  for (std::uint32_t i = 0; i < toc.count; ++i) toc.tracks[i].start = sector_of_frames(frames[i]);
  toc.lead_out = sector_of_frames(frames[toc.count]);
  return true;
}

}  // namespace

bool read_toc(disc_toc& toc) {
  CDROM_TOC answer;
  DWORD returned = 0;
  CDROM_READ_TOC_EX ask;
  std::memset(&ask, 0, sizeof ask);
  ask.Format = CDROM_READ_TOC_EX_FORMAT_TOC;
  ask.Msf = 0;
  std::memset(&answer, 0, sizeof answer);
  if (DeviceIoControl(disc_handle, IOCTL_CDROM_READ_TOC_EX, &ask, sizeof ask, &answer,
                      sizeof answer, &returned, nullptr) &&
      take_entries(answer, returned, true, toc))
    return true;
  std::memset(&answer, 0, sizeof answer);
  returned = 0;
  if (!DeviceIoControl(disc_handle, IOCTL_CDROM_READ_TOC, nullptr, 0, &answer, sizeof answer,
                       &returned, nullptr))
    return false;
  return take_entries(answer, returned, false, toc);
}

std::uint32_t read_session_lead_outs(std::uint32_t* lead_outs, std::uint32_t room) {
  static unsigned char answer[full_toc_header + 256 * full_toc_block];
  std::memset(answer, 0, sizeof answer);
  CDROM_READ_TOC_EX ask;
  std::memset(&ask, 0, sizeof ask);
  ask.Format = CDROM_READ_TOC_EX_FORMAT_FULL_TOC;
  ask.Msf = 1;
  DWORD returned = 0;
  if (!DeviceIoControl(disc_handle, IOCTL_CDROM_READ_TOC_EX, &ask, sizeof ask, answer,
                       sizeof answer, &returned, nullptr) ||
      returned < full_toc_header)
    return 0;
  std::size_t length = std::size_t{answer[0]} << 8 | answer[1];
  std::size_t end = length + 2 < returned ? length + 2 : returned;
  std::uint32_t sessions = 0;
  for (std::size_t at = full_toc_header; at + full_toc_block <= end; at += full_toc_block) {
    const unsigned char* block = answer + at;
    unsigned session = block[0];
    if (block[3] != point_lead_out || session == 0 || session > room) continue;
    lead_outs[session - 1] = sector_of_frames(frames_of(block + 8));
    if (session > sessions) sessions = session;
  }
  return sessions;
}
