// An image file of drevik at 64-bit byte positions.
#include "imager/image_file.h"

#include "disc_access/disc_access.h"
#include "imager/prompts.h"
#include "imager/run_state.h"

namespace {

// Keeps file.position in step with the handle, which lets image_write and image_read skip a seek
// when sectors follow one another; after a failed seek, unknown_position makes the next access
// seek again.
bool seek_bytes(image_file& file, std::uint64_t position) {
  bool placed = seek_to(file.handle, position);
  file.position = placed ? position : unknown_position;
  return placed;
}

}  // namespace

bool image_open(image_file& file, const char* name, bool emptied, bool readable) {
  DWORD access = readable ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  file.handle =
      CreateFileA(name, access, 0, nullptr, emptied ? CREATE_ALWAYS : OPEN_ALWAYS, 0, nullptr);
  file.position = 0;
  return file.handle != INVALID_HANDLE_VALUE;
}

bool image_open_for_reading(image_file& file, const char* name) {
  file.handle =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  file.position = 0;
  return file.handle != INVALID_HANDLE_VALUE;
}

std::uint64_t image_size(const image_file& file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file.handle, &high);
  return std::uint64_t{high} << 32 | low;
}

bool image_write(image_file& file, std::uint32_t sector, const unsigned char* data,
                 std::uint32_t count) {
  std::uint64_t position = sector_position(sector);
  // Lives outside the retry lambda, so a seek that succeeded is not repeated on a later attempt,
  // which instead steps back over whatever the last write left.
  bool placed = file.position == position;
  DWORD bytes = count * sector_bytes;
  DWORD written = 0;
  // If 40,960 of 65,536 bytes were written, the next attempt moves back 40,960 and writes all
  // 65,536 again; after an attempt that wrote nothing, the handle is already in place.
  bool done = retry_until_esc("Write error", [&] {
    // A seek that fails is a write that fails: the data would land at the
    // old place.
    if (!placed) {
      placed = seek_to(file.handle, position);
      if (!placed) return false;
    } else if (written != 0) {
      // A short write is undone from where it left the file.
      SetFilePointer(file.handle, -static_cast<LONG>(written), nullptr, FILE_CURRENT);
    }
    written = 0;
    WriteFile(file.handle, data, bytes, &written, nullptr);
    return written == bytes;
  });
  file.position = done ? position + bytes : unknown_position;
  return done;
}

bool image_read(image_file& file, std::uint32_t sector, unsigned char* data, std::uint32_t count) {
  std::uint64_t position = sector_position(sector);
  if (file.position != position && !seek_bytes(file, position)) return false;
  DWORD bytes = count * sector_bytes;
  DWORD got = 0;
  // ReadFile can succeed with fewer bytes at the end of the file, so the count is checked too.
  bool read = ReadFile(file.handle, data, bytes, &got, nullptr) && got == bytes;
  file.position = read ? position + bytes : unknown_position;
  return read;
}

bool image_read_asking(image_file& file, std::uint32_t sector, unsigned char* data,
                       std::uint32_t count) {
  // A failed image_read leaves the position unknown, so each retry seeks afresh to the same
  // sector.
  return retry_until_esc("Read error", [&] { return image_read(file, sector, data, count); });
}

// SetEndOfFile cuts or extends at the handle's position, hence the seek first; if that fails, the
// length stays as it was.
void image_fit_length(image_file& file) {
  std::uint64_t full_size = sector_position(file.length);
  if (image_size(file) == full_size) return;
  if (!seek_bytes(file, full_size)) return;
  SetEndOfFile(file.handle);
}

void image_flush(image_file& file) { FlushFileBuffers(file.handle); }

// The null pointers leave the creation and access times unchanged.
void image_stamp(image_file& file) { SetFileTime(file.handle, nullptr, nullptr, &volume_time); }

void image_close(image_file& file) {
  CloseHandle(file.handle);
  file.handle = INVALID_HANDLE_VALUE;
}
