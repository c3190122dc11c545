// The disc's length as the drive tells it, from the first of three
// questions that answers.
#include "disc_access/disc_access.h"

namespace {

std::uint32_t sectors_of(std::uint64_t bytes) { return capped_count(bytes / sector_bytes); }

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

bool lead_out(std::uint32_t& sectors) {
  disc_toc toc;
  if (!read_toc(toc) || toc.lead_out == 0) return false;
  sectors = toc.lead_out;
  return true;
}

bool device_size(std::uint32_t& sectors) {
  LARGE_INTEGER size;
  size.QuadPart = 0;
  if (!GetFileSizeEx(disc_handle, &size) || size.QuadPart <= 0) return false;
  sectors = sectors_of(static_cast<std::uint64_t>(size.QuadPart));
  return sectors > 0;
}

}  // namespace

bool drive_disc_length(std::uint32_t& sectors) {
  return disk_length(sectors) || lead_out(sectors) || device_size(sectors);
}

bool drive_medium_length(std::uint32_t& sectors) {
  return disk_length(sectors) || device_size(sectors);
}

void allow_extended_reads() {
  DWORD returned = 0;
  DeviceIoControl(disc_handle, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
}
