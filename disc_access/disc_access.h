// The source side shared by drevik and tarbok: finding the first CD-ROM
// drive, opening a drive's raw volume device or an image file, and reading
// whole 2048-byte sectors from it.
#pragma once

#include "platform.h"

#include <cstdint>

constexpr std::uint32_t sector_bytes = 2048;
constexpr std::uint32_t buffer_sectors = 32;
constexpr std::uint32_t sector_buf_bytes = sector_bytes * buffer_sectors;  // 65,536

// The bytes of a count of sectors, or the byte position of a sector; past
// 32 bits from sector 2,097,152 on.
constexpr std::uint64_t sector_position(std::uint32_t sectors) {
  return std::uint64_t{sectors} * sector_bytes;
}
// Stands for a handle's position when it is not known (after a failed seek
// or access): no sector's position equals it, so the next access seeks.
constexpr std::uint64_t unknown_position = ~std::uint64_t{0};

// The program's transfer buffer; its driver allocates it. Every read lands at
// its start.
extern unsigned char* sector_buf;
// The open source.
extern HANDLE disc_handle;
// Byte position at which disc_handle stands, as far as read_sectors knows.
extern std::uint64_t read_position;

// Returns the index (0 = A) of the first listed drive of type CD-ROM, or -1.
int find_first_cdrom();

// Opens a device name ("//./E:") or an image file for sequential reading.
// Returns the handle, or INVALID_HANDLE_VALUE. A fresh source stands at 0.
HANDLE open_source(const char* name);

// A count that passes 32 bits, held at the largest 32-bit value.
constexpr std::uint32_t capped_count(std::uint64_t n) {
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
}

// Whether the sector at data holds only zero bytes.
inline bool sector_is_zeros(const unsigned char* data) {
  for (std::uint32_t i = 0; i < sector_bytes; ++i)
    if (data[i] != 0) return false;
  return true;
}

// Moves the handle to the byte position from the start; false when the seek
// failed.
bool seek_to(HANDLE h, std::uint64_t position);

// Reads count (1 to 32) sectors from sector first into the start of
// sector_buf. Returns true only when all count x 2048 bytes arrived.
bool read_sectors(std::uint32_t count, std::uint32_t first);

// The table of contents of the disc in the drive: its tracks in order and
// where the lead-out starts, in sectors.
struct toc_track_entry {
  std::uint8_t number;
  bool data;  // a data track; otherwise audio
  std::uint32_t start;
};
struct disc_toc {
  std::uint32_t count = 0;
  toc_track_entry tracks[99];
  std::uint32_t lead_out = 0;
};

// Asks the drive for its table of contents: IOCTL_CDROM_READ_TOC_EX in LBA
// form, else IOCTL_CDROM_READ_TOC, whose MSF addresses wrap past 255
// minutes and are unwrapped (they only grow along the disc; the lead-out is
// placed within the drive's length, a later data track with room for a
// wrap before the next where its session's descriptor stands, which reads
// sectors but leaves the first sector of sector_buf as it was). Returns
// false when the drive gives none, or one without a track.
bool read_toc(disc_toc& toc);

// The start of each session's lead-out from the drive's full table of
// contents (IOCTL_CDROM_READ_TOC_EX, format FULL_TOC, point A2), by session
// number from 1 into lead_outs (room entries, left as they were for a
// session without one). Returns the highest session number given; 0 when
// the drive does not answer.
std::uint32_t read_session_lead_outs(std::uint32_t* lead_outs, std::uint32_t room);

// The disc's length in sectors as the drive tells it: the disk length, then
// the lead-out of the table of contents, then the size of the volume
// device, the first that answers with more than 0. Returns false when none
// does.
bool drive_disc_length(std::uint32_t& sectors);
// The same without the table of contents: the disk length, then the size of
// the volume device.
bool drive_medium_length(std::uint32_t& sectors);
// Its two questions: IOCTL_DISK_GET_LENGTH_INFO, and GetFileSizeEx on the
// volume device. Each returns false when it is not answered with more than 0.
bool disk_length(std::uint32_t& sectors);
bool device_size(std::uint32_t& sectors);

// Asks the system to let reads of the volume device go past the length that
// its file system gives the volume (FSCTL_ALLOW_EXTENDED_DASD_IO): later
// sessions, appended partitions, UDF volumes. A refusal changes nothing.
void allow_extended_reads();

// The system's error of the last read_sectors call that failed.
extern DWORD last_read_error;

// After a failed read: whether the disc is gone, by the error the read gave
// (one that only a missing disc or device gives) or by the drive's answer
// that it holds no disc (IOCTL_STORAGE_CHECK_VERIFY2; a drive that does not
// know the question counts as holding its disc). A generic failure
// (ERROR_GEN_FAILURE) counts when the drive cannot answer the question.
bool disc_gone();
