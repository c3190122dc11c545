// The image's name, given or made from the disc's label.
#include "imager/image_name.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/report_failure.h"
#include "imager/run_state.h"
#include "imager/udf_descriptor.h"
#include "imager/volume_descriptor.h"

namespace {

// Names made from the image name: the checksum files add ".sha1", the map's
// temporary file ".map.tmp".
constexpr std::size_t checksum_suffix = 5;
constexpr std::size_t map_temp_suffix = 8;
// Characters of the last part of a file's name, at most.
constexpr std::size_t max_name_part = 255;

// Bytes that cannot stand in a file name: a default name must stay in the
// current directory and hold no wildcard.
bool unfit_for_name(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\\/:*?\"<>|", c) != nullptr;
}

// A name that Windows opens as a device whatever extension follows it: NUL,
// CON, PRN, AUX, COM1 to COM9 and LPT1 to LPT9 in any case, COM or LPT with
// a superscript 1, 2 or 3 (bytes 0xB9, 0xB2, 0xB3), and the console's own
// CONIN$ and CONOUT$ and the clock's CLOCK$.
bool is_device_name(const char* name, std::size_t length) {
  auto upper = [name](std::size_t i) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  };
  auto is = [&](const char* word) {
    if (std::strlen(word) != length) return false;
    for (std::size_t i = 0; i < length; ++i)
      if (upper(i) != word[i]) return false;
    return true;
  };
  if (is("NUL") || is("CON") || is("PRN") || is("AUX") || is("CONIN$") || is("CONOUT$") ||
      is("CLOCK$"))
    return true;
  bool com = upper(0) == 'C' && upper(1) == 'O' && upper(2) == 'M';
  bool lpt = upper(0) == 'L' && upper(1) == 'P' && upper(2) == 'T';
  if (length != 4 || !(com || lpt)) return false;
  auto digit = static_cast<unsigned char>(name[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Windows drops the dots and spaces that end a file's name when it makes the
// file ("image." gives image). The name loses them first, so that the
// messages, the checksum files and the map name the file that is made. A
// last part of dots and spaces alone (".", "..") stays as it is.
void drop_trailing_dots_and_spaces(char* name) {
  char* last_part = name + (name_last_part(name) - name);
  char* end = last_part + std::strlen(last_part);
  while (end > last_part && (end[-1] == '.' || end[-1] == ' ')) --end;
  if (end > last_part) *end = '\0';
}

}  // namespace

void make_default_name() {
  if (disc_format == 'D')
    name_from_label(reinterpret_cast<const unsigned char*>(udf_label), std::strlen(udf_label));
  else if (disc_format == 'N')
    name_from_label(nullptr, 0);
  else
    name_from_label(volume_label(), label_length);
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

std::optional<exit_status> settle_name(const char* argument) {
  if (argument == nullptr) {
    make_default_name();
    return std::nullopt;
  }
  // The longest name made from it must fit too: a piece's name adds its
  // letter, the checksum files ".sha1" (to the name without the letter),
  // the map's temporary name ".map.tmp" (to the piece's name).
  std::size_t letter = split_mode ? 1 : 0;
  std::size_t companion = 0;
  if (make_checksums) companion = checksum_suffix;
  if (rescue_mode) companion = std::max(companion, letter + map_temp_suffix);
  std::size_t limit = MAX_PATH - 1 - std::max(letter, companion);
  // A file system takes at most 255 characters in the last part of a name:
  // so must the companion files' names.
  std::size_t part_limit = max_name_part - companion;
  if (std::strlen(argument) > limit) {
    // A name without a folder is told the tighter limit it must meet.
    bool bare = companion != 0 && name_last_part(argument) == argument;
    return report_failure(status_cannot_write, "ERROR: Image name is longer than %u characters.\n",
                          static_cast<unsigned>(bare ? std::min(limit, part_limit) : limit));
  }
  std::strcpy(image_name, argument);
  // A piece's name ends in its letter.
  if (!split_mode) drop_trailing_dots_and_spaces(image_name);
  if (companion == 0) return std::nullopt;
  const char* last_part = name_last_part(image_name);
  if (std::strlen(last_part) <= part_limit) return std::nullopt;
  if (last_part == image_name)
    return report_failure(status_cannot_write, "ERROR: Image name is longer than %u characters.\n",
                          static_cast<unsigned>(part_limit));
  return report_failure(status_cannot_write,
                        "ERROR: The last part of the image name is longer than %u characters.\n",
                        static_cast<unsigned>(part_limit));
}

const char* name_last_part(const char* name) {
  const char* last_part = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') last_part = p + 1;
  return last_part;
}
