// The disc's length as the drive tells it, from the first of three
// questions that answers.
#include "disc_access/disc_access.h"

namespace {

bool lead_out(std::uint32_t& sectors) {
  disc_toc toc;
  if (!read_toc(toc) || toc.lead_out == 0) return false;
  sectors = toc.lead_out;
  return true;
}

}  // namespace

bool drive_disc_length(std::uint32_t& sectors) {
  return disk_length(sectors) || lead_out(sectors) || device_size(sectors);
}

void allow_extended_reads() {
  DWORD returned = 0;
  DeviceIoControl(disc_handle, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned,
                  nullptr);
}
