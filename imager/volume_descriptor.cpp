// Recognising the disc and reading its label, size and date from the
// volume descriptor in sector 16.
#include "disc_access/disc_access.h"
#include "imager/imager.h"
#include "imager/udf_descriptor.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint32_t descriptor_sector = 16;
constexpr std::size_t label_length = 32;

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

// Bytes that cannot stand in a file name: a default name must stay in the
// current directory and hold no wildcard.
bool unfit_for_name(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// A name that Windows opens as a device whatever extension follows it: NUL,
// CON, PRN, AUX, COM1 to COM9 and LPT1 to LPT9 in any case, and COM or LPT
// with a superscript 1, 2 or 3 (bytes 0xB9, 0xB2, 0xB3).
bool is_device_name(const char* name, std::size_t length) {
  auto upper = [name](std::size_t i) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  };
  auto starts_with = [&](const char* word) {
    return upper(0) == word[0] && upper(1) == word[1] && upper(2) == word[2];
  };
  if (length == 3)
    return starts_with("NUL") || starts_with("CON") || starts_with("PRN") || starts_with("AUX");
  if (length != 4 || !(starts_with("COM") || starts_with("LPT"))) return false;
  auto digit = static_cast<unsigned char>(name[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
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

std::uint32_t volume_space_size() {
  const unsigned char* p = sector_buf + layout().space_size;
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void make_default_name() {
  if (disc_format == 'D')
    name_from_label(reinterpret_cast<const unsigned char*>(udf_label), std::strlen(udf_label));
  else if (disc_format == 'N')
    name_from_label(nullptr, 0);
  else
    name_from_label(sector_buf + layout().label, label_length);
}

void name_from_label(const unsigned char* label, std::size_t length) {
  std::size_t n = 0;
  for (; n < length && label[n] != ' ' && label[n] != '\0'; ++n)
    image_name[n] = unfit_for_name(label[n]) ? '_' : static_cast<char>(label[n]);
  if (n == 0) {
    std::strcpy(image_name, split_mode ? "DVD" : "CD");
    n = std::strlen(image_name);
  }
  // A '_' after a device name's part before its first '.' makes it a file.
  std::size_t base = 0;
  while (base < n && image_name[base] != '.') ++base;
  if (is_device_name(image_name, base)) {
    std::memmove(image_name + base + 1, image_name + base, n - base);
    image_name[base] = '_';
    ++n;
  }
  std::strcpy(image_name + n, split_mode ? ".I" : ".ISO");
}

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
