// Reading the disc's table of contents from the drive.
#include "disc_access/disc_access.h"

#include <cstring>

namespace {

// A CD address counts 75 frames a second and starts 150 frames (two
// seconds) before sector 0.
constexpr std::uint32_t frames_per_second = 75;
constexpr std::uint32_t address_lead = 150;
constexpr unsigned char data_control = 0x4;
constexpr unsigned char lead_out_track = 0xAA;

std::uint32_t sector_at(const TRACK_DATA& entry) {
  std::uint32_t frames =
      (std::uint32_t{entry.Address[1]} * 60 + entry.Address[2]) * frames_per_second +
      entry.Address[3];
  return frames < address_lead ? 0 : frames - address_lead;
}

}  // namespace

bool read_toc(disc_toc& toc) {
  CDROM_TOC answer;
  std::memset(&answer, 0, sizeof answer);
  DWORD returned = 0;
  if (!DeviceIoControl(disc_handle, IOCTL_CDROM_READ_TOC, nullptr, 0, &answer, sizeof answer,
                       &returned, nullptr))
    return false;
  // Length counts the bytes after itself: the two track numbers and the
  // entries, the lead-out's included.
  std::uint32_t length = std::uint32_t{answer.Length[0]} << 8 | answer.Length[1];
  std::uint32_t entries = length < 2 ? 0 : (length - 2) / sizeof(TRACK_DATA);
  if (returned >= 4) {
    std::uint32_t delivered = (returned - 4) / sizeof(TRACK_DATA);
    if (delivered < entries) entries = delivered;
  }
  if (entries > MAXIMUM_NUMBER_TRACKS) entries = MAXIMUM_NUMBER_TRACKS;
  toc.count = 0;
  bool lead_out = false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const TRACK_DATA& entry = answer.TrackData[i];
    if (entry.TrackNumber == lead_out_track) {
      toc.lead_out = sector_at(entry);
      lead_out = true;
      break;
    }
    if (toc.count == sizeof toc.tracks / sizeof toc.tracks[0]) break;
    toc.tracks[toc.count++] = {entry.TrackNumber, (entry.Control & data_control) != 0,
                               sector_at(entry)};
  }
  return lead_out && toc.count > 0;
}
