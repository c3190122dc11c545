// Opening a source and reading whole sectors from it.
#include "disc_access/disc_access.h"

unsigned char* sector_buf = nullptr;
HANDLE disc_handle = INVALID_HANDLE_VALUE;
std::uint64_t read_position = 0;
DWORD last_read_error = NO_ERROR;

namespace {

// ERROR_NO_SUCH_DEVICE, which the system headers of every build do not name.
constexpr DWORD no_such_device = 433;

}  // namespace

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
      last_read_error = GetLastError();
      read_position = unknown_position;
      return false;
    }
    read_position = wanted;
  }
  DWORD bytes = count * sector_bytes;
  DWORD delivered = 0;
  if (!ReadFile(disc_handle, sector_buf, bytes, &delivered, nullptr))
    last_read_error = GetLastError();
  else if (delivered != bytes)
    last_read_error = ERROR_HANDLE_EOF;
  read_position += delivered;
  return delivered == bytes;
}

bool disc_gone() {
  // Errors that a missing disc or device gives, never a bad sector.
  if (last_read_error == ERROR_NO_MEDIA_IN_DRIVE || last_read_error == ERROR_MEDIA_CHANGED ||
      last_read_error == ERROR_DEVICE_NOT_CONNECTED || last_read_error == no_such_device)
    return true;
  DWORD returned = 0;
  if (DeviceIoControl(disc_handle, IOCTL_STORAGE_CHECK_VERIFY2, nullptr, 0, nullptr, 0, &returned,
                      nullptr))
    return false;
  DWORD error = GetLastError();
  if (error == ERROR_NOT_READY || error == ERROR_NO_MEDIA_IN_DRIVE ||
      error == ERROR_DEVICE_NOT_CONNECTED || error == no_such_device)
    return true;
  // A generic failure (what Wine makes of a device that is gone) counts
  // only when the drive cannot tell its status either: a drive may give it
  // for a sector it cannot read.
  return last_read_error == ERROR_GEN_FAILURE && error != ERROR_NOT_SUPPORTED &&
         error != ERROR_INVALID_FUNCTION;
}
