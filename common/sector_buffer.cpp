// The transfer buffer's allocation: once a process, kept for its later runs.
#include "common/sector_buffer.h"

#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <cstdlib>

bool allocate_sector_buf() {
  if (sector_buf == nullptr)
    sector_buf = static_cast<unsigned char*>(std::malloc(sector_buf_bytes));
  if (sector_buf == nullptr) return report_failure(false, "ERROR: Not enough memory.\n");
  return true;
}
