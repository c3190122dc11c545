// The source's extent: its length, reads of its sectors past 32 bits, and
// the part of an extent that lies on it.
#include "boot_extractor/source.h"

#include "boot_extractor/disc_fields.h"
#include "boot_extractor/run_state.h"
#include "disc_access/disc_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::uint64_t known_source_bytes = 0;

namespace {

bool length_from_volume = false;  // source_bytes knows only the volume space

char cut_text[96];

}  // namespace

std::uint64_t volume_bytes(const unsigned char* d) {
  return std::uint64_t{le32(d + descriptor_volume_sectors)} * sector_bytes;
}

std::uint64_t source_bytes() {
  if (known_source_bytes != 0) return known_source_bytes;
  length_from_volume = false;
  if (drive_index != -1) {
    std::uint32_t sectors = 0;
    if (drive_disc_length(sectors)) known_source_bytes = std::uint64_t{sectors} * sector_bytes;
  } else {
    DWORD high = 0;
    DWORD low = GetFileSize(disc_handle, &high);
    if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
      known_source_bytes = (std::uint64_t{high} << 32) | low;
  }
  // A drive that does not tell: the volume's size from its primary
  // descriptor, which partitions appended after the ISO pass.
  if (known_source_bytes == 0 && read_sectors(1, primary_descriptor_sector)) {
    known_source_bytes = volume_bytes(sector_buf);
    length_from_volume = known_source_bytes != 0;
  }
  if (known_source_bytes == 0) known_source_bytes = ~std::uint64_t{0};
  return known_source_bytes;
}

bool source_length_from_volume() { return length_from_volume; }

std::uint64_t source_end(std::uint64_t wanted) {
  std::uint64_t disc = source_bytes();
  if (!length_from_volume || wanted <= disc) return disc;
  // Sectors before good read; bad does not. Sector numbers end at 32 bits.
  std::uint64_t good = disc / sector_bytes;
  std::uint64_t bad = std::min<std::uint64_t>((wanted - 1) / sector_bytes, 0xFFFFFFFFu);
  if (read_sectors(1, static_cast<std::uint32_t>(bad))) return wanted;
  while (good < bad) {
    std::uint64_t middle = good + (bad - good) / 2;
    if (read_sectors(1, static_cast<std::uint32_t>(middle)))
      good = middle + 1;
    else
      bad = middle;
  }
  return good * sector_bytes;
}

bool read_sectors_at(std::uint32_t count, std::uint64_t first) {
  return first + count - 1 <= 0xFFFFFFFFu && read_sectors(count, static_cast<std::uint32_t>(first));
}

bool read_image_sectors(std::uint32_t count, std::uint64_t first) {
  if (read_sectors_at(count, first)) return true;
  // An image file that ends within the last sector asked for: the bytes it
  // has there, as a drive gives them, and zeros for the rest.
  if (drive_index != -1) return false;
  std::uint64_t end = source_bytes();
  std::uint64_t from = first * sector_bytes;
  std::uint64_t last = from + std::uint64_t{count - 1} * sector_bytes;
  if (end <= last || end >= last + sector_bytes) return false;
  auto bytes = static_cast<DWORD>(end - from);
  DWORD delivered = 0;
  bool read =
      seek_to(disc_handle, from) && ReadFile(disc_handle, sector_buf, bytes, &delivered, nullptr);
  read_position = read ? from + delivered : unknown_position;
  if (!read || delivered != bytes) return false;
  std::memset(sector_buf + bytes, 0, std::size_t{count} * sector_bytes - bytes);
  return true;
}

std::uint64_t bytes_on_source(std::uint64_t start, std::uint64_t bytes) {
  std::uint64_t end = bytes > ~std::uint64_t{0} - start ? ~std::uint64_t{0} : start + bytes;
  std::uint64_t disc = source_end(end);
  std::uint64_t room = disc > start ? disc - start : 0;
  return bytes < room ? bytes : room;
}

const char* cut_note(std::uint64_t bytes, std::uint64_t whole) {
  if (bytes >= whole) return "";
  std::snprintf(cut_text, sizeof cut_text, " (cut at the end of the disc: %llu of %llu bytes)",
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(whole));
  return cut_text;
}

bool print_cut_line(std::uint64_t bytes, std::uint64_t whole) {
  if (bytes >= whole) return false;
  std::printf("      cut at the end of the disc: %llu of %llu bytes\n",
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(whole));
  return true;
}
