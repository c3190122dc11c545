// The medium's length as the drive tells it without its table of contents:
// the disk length, or the size of the volume device.
#include "disc_access/disc_access.h"

namespace {

std::uint32_t sectors_of(std::uint64_t bytes) { return capped_count(bytes / sector_bytes); }

}  // namespace

bool disk_length(std::uint32_t& sectors) {
  GET_LENGTH_INFORMATION info;
  info.Length.QuadPart = 0;
  DWORD returned = 0;
  if (!DeviceIoControl(disc_handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                       &returned, nullptr) ||
      info.Length.QuadPart <= 0)
    return false;
  sectors = sectors_of(static_cast<std::uint64_t>(info.Length.QuadPart));
  return sectors > 0;
}

bool device_size(std::uint32_t& sectors) {
  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (!GetFileSizeEx(disc_handle, &size) || size.QuadPart <= 0) return false;
  sectors = sectors_of(static_cast<std::uint64_t>(size.QuadPart));
  return sectors > 0;
}

bool drive_medium_length(std::uint32_t& sectors) {
  return disk_length(sectors) || device_size(sectors);
}
