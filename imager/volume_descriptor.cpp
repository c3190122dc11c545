// Recognising the disc and reading its label, size and date from the
// volume descriptor in sector 16.
#include "imager/volume_descriptor.h"

#include "common/byte_fields.h"

#include <cstdio>
#include <cstring>

#include "disc_access/disc_access.h"
#include "imager/run_state.h"
#include "imager/udf_descriptor.h"

namespace {

// Field offsets. A High Sierra descriptor starts with an 8-byte block
// number of its own, so its first fields lie 8 bytes further on.
struct descriptor_layout {
  std::size_t label;
  std::size_t space_size;
  std::size_t creation_date;
  std::size_t modification_date;
};
constexpr descriptor_layout iso9660_layout = {40, 80, 813, 830};
constexpr descriptor_layout high_sierra_layout = {48, 88, 790, 806};

const descriptor_layout& layout() {
  return disc_format == 'H' ? high_sierra_layout : iso9660_layout;
}

struct date_fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Year to second: the first 14 digits of a descriptor date.
date_fields read_date(std::size_t offset) {
  char digits[15];
  std::memcpy(digits, sector_buf + offset, 14);
  digits[14] = '\0';
  date_fields d;
  std::sscanf(digits, "%4d%2d%2d%2d%2d%2d", &d.year, &d.month, &d.day, &d.hour, &d.minute,
              &d.second);
  return d;
}

}  // namespace

bool detect_format() {
  if (!read_sectors(1, descriptor_sector)) return false;
  recognise_descriptor();
  return true;
}

void recognise_descriptor() {
  if (std::memcmp(sector_buf + 1, "CD001", 5) == 0)
    disc_format = 'I';
  else if (std::memcmp(sector_buf + 9, "CDROM", 5) == 0)
    disc_format = 'H';
  else
    disc_format = 'U';
}

std::uint32_t volume_space_size() { return le32(sector_buf + layout().space_size); }

const unsigned char* volume_label() { return sector_buf + layout().label; }

void read_volume_time() {
  if (disc_format == 'N') return;
  if (disc_format == 'D') {
    FILETIME converted;
    if (SystemTimeToFileTime(&udf_recorded, &converted)) volume_time = converted;
    return;
  }
  date_fields d = read_date(layout().modification_date);
  // Year 0 is how a descriptor records "no date".
  if (d.year == 0) d = read_date(layout().creation_date);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(d.year);
  st.wMonth = static_cast<WORD>(d.month);
  st.wDay = static_cast<WORD>(d.day);
  st.wHour = static_cast<WORD>(d.hour);
  st.wMinute = static_cast<WORD>(d.minute);
  st.wSecond = static_cast<WORD>(d.second);
  // The digits are taken as UTC; a date that cannot be converted leaves
  // volume_time as it is.
  FILETIME converted;
  if (SystemTimeToFileTime(&st, &converted)) volume_time = converted;
}
