// Opening a source and reading whole sectors from it.
#include "disc_access/disc_access.h"

unsigned char* sector_buf = nullptr;
HANDLE disc_handle = INVALID_HANDLE_VALUE;
std::uint64_t read_position = 0;

HANDLE open_source(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h != INVALID_HANDLE_VALUE) read_position = 0;
  return h;
}

bool seek_to(HANDLE h, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  DWORD low = SetFilePointer(h, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

bool read_sectors(std::uint32_t count, std::uint32_t first) {
  // 64-bit positions: sectors from 1,048,576 on lie beyond 2 GiB.
  std::uint64_t wanted = sector_position(first);
  if (wanted != read_position) {
    // A failed seek must not let a read at the old position pass as the
    // sectors asked for.
    if (!seek_to(disc_handle, wanted)) {
      read_position = unknown_position;
      return false;
    }
    read_position = wanted;
  }
  DWORD bytes = count * sector_bytes;
  DWORD delivered = 0;
  ReadFile(disc_handle, sector_buf, bytes, &delivered, nullptr);
  read_position += delivered;
  return delivered == bytes;
}
