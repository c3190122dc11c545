// The copy of a boot image or partition to the output file, which never
// overwrites the source and is removed when the copy fails.
#include "boot_extractor/image_copy.h"

#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <cstdio>

std::uint32_t image_sector = 0;
std::uint32_t image_offset = 0;
std::uint64_t image_size = 0;

namespace {

constexpr int output_flags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
constexpr int output_mode = 0777;  // readable and writable

// Returns true when name is an existing file that is the open source itself.
bool is_source_file(const char* name) {
  BY_HANDLE_FILE_INFORMATION source{};
  if (!GetFileInformationByHandle(disc_handle, &source)) return false;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION out{};
  bool same = GetFileInformationByHandle(h, &out) &&
              out.dwVolumeSerialNumber == source.dwVolumeSerialNumber &&
              out.nFileIndexHigh == source.nFileIndexHigh &&
              out.nFileIndexLow == source.nFileIndexLow;
  CloseHandle(h);
  return same;
}

// Copies image_size bytes from image_sector (past image_offset) to fd in
// chunks of 1 to 32 sectors.
image_copy_result copy_image(int fd) {
  std::uint32_t skip = image_offset;
  do {
    std::uint64_t whole = (skip + image_size) / sector_bytes;
    std::uint32_t k = static_cast<std::uint32_t>(whole < buffer_sectors ? whole : buffer_sectors);
    if (k == 0) k = 1;  // under one sector left: read one whole sector
    if (!read_image_sectors(k, image_sector)) return image_copy_result::read_failed;
    std::uint64_t room = std::uint64_t{k} * sector_bytes - skip;
    auto length = static_cast<unsigned>(image_size < room ? image_size : room);
    if (_write(fd, sector_buf + skip, length) != static_cast<int>(length))
      return image_copy_result::write_failed;
    image_sector += k;
    image_size -= length;
    skip = 0;
  } while (image_size != 0);
  return image_copy_result::done;
}

}  // namespace

image_copy_result write_image(const char* name) {
  // Writing over the source would destroy the image while it is read.
  int fd = is_source_file(name) ? -1 : _open(name, output_flags, output_mode);
  if (fd < 0) return image_copy_result::cannot_create;
  image_copy_result r = copy_image(fd);
  _close(fd);
  // A failed copy leaves no part of an image behind to pass for the whole.
  if (r != image_copy_result::done) DeleteFileA(name);
  return r;
}

tarbok_status report_copy_failure(image_copy_result r, const char* name) {
  if (r == image_copy_result::cannot_create)
    return report_failure(status_cannot_create, "ERROR: Cannot create %s.\n", name);
  return report_failure(status_read_write,
                        r == image_copy_result::read_failed ? "Read error!" : "Write error!");
}

tarbok_status save_extent(const char* name, const char* what, std::uint64_t bytes,
                          std::uint64_t whole) {
  if (name != nullptr) {
    if (image_copy_result r = write_image(name); r != image_copy_result::done)
      return report_copy_failure(r, name);
    std::printf("\nThe output image has been saved in: %s\n", name);
  }
  if (bytes < whole)
    return report_failure(
        status_cut, "ERROR: %s cuts %s at the end of the disc: %llu of %llu bytes.\n", source_name,
        what, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(whole));
  return status_done;
}
