// The checksum files and maps that accompany the image files.
#include "imager/companions.h"

#include "common/report_failure.h"
#include "imager/image_name.h"
#include "imager/pieces.h"
#include "imager/run_state.h"
#include "platform.h"

#include <cstring>

namespace {

// A line of a checksum file: a SHA-1 in hex, " *", the name in UTF-8 (at
// most three bytes for each character) and the line end.
constexpr std::uint64_t sum_line_bytes(std::size_t name_chars) {
  return 40 + 2 + 3 * name_chars + 1;
}
// Room held for a map and its temporary copy: a status line and more than
// a hundred blocks. A map of a badly damaged disc that grows past it meets
// the write-error prompt, as the image does on a full destination.
constexpr std::uint64_t map_bytes = 4096;

bool can_create(const char* name) {
  bool existed = _access(name, 0) == 0;
  HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  if (!existed) DeleteFileA(name);
  return true;
}

}  // namespace

std::vector<companion_file> companion_files() {
  std::vector<companion_file> files;
  std::string base = image_base();
  std::uint32_t pieces = piece_count();
  if (make_checksums) {
    // Each line names a piece: the base name and its letter.
    std::uint64_t bytes =
        pieces * sum_line_bytes(std::strlen(name_last_part(base.c_str())) + (split_mode ? 1 : 0));
    files.push_back({base + ".md5", bytes});
    files.push_back({base + ".sha1", bytes});
  }
  if (rescue_mode) {
    for (std::uint32_t k = 0; k < pieces; ++k) {
      std::string piece = split_mode ? base + static_cast<char>('A' + k) : base;
      files.push_back({piece + ".map", map_bytes});
      files.push_back({piece + ".map.tmp", map_bytes});
    }
  }
  return files;
}

exit_status check_companion_files() {
  for (const companion_file& file : companion_files())
    if (!can_create(file.name.c_str()))
      return report_failure(status_cannot_write, "ERROR: \"%s\" could not be created.\n",
                            file.name.c_str());
  return status_done;
}
