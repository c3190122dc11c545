// Writing one image file, the whole image or one piece of a split image,
// with its existence prompt, progress line and keyboard prompts.
#include <cstdio>

#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/imager.h"
#include "imager/rescue.h"

namespace {

constexpr int esc_key = 27;
constexpr int no_key = -1;  // _getch could read nothing: there is no keyboard
// A resumed file is continued this many whole sectors before its end, so
// that a chunk cut short by the interruption is written again.
constexpr std::uint32_t resume_backoff = 32;

enum class existing { none, overwrite, resume, keep, interrupted };

// The image file being written, set up step by step by write_piece.
HANDLE file_handle = INVALID_HANDLE_VALUE;
std::uint32_t file_start = 0;          // disc sector of its first sector
std::uint32_t file_sectors = 0;        // its length when finished
std::uint32_t file_done = 0;           // sectors in place: written, or kept from a resumed file
std::uint64_t file_resumed_bytes = 0;  // its size when resumed; 0 otherwise

// The file's length in sectors: the whole image, or one piece of it.
std::uint32_t file_length(std::uint32_t start) {
  if (!split_mode) return total_sectors;
  if (std::uint64_t{start} + piece_length <= total_sectors) return piece_length;
  return total_sectors - start;
}

void print_size_line(std::uint32_t length) {
  std::printf("Writing \"%s\"; size: ", image_name);
  // Above 2,097,151 sectors the byte count passes 32 bits.
  print_number(stdout, std::uint64_t{length} * sector_bytes);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// The existence question, when the file exists; keep for any answer but
// overwrite or resume, interrupted for Ctrl-C or Ctrl-Break.
existing ask_existing() {
  if (_access(image_name, 0) != 0) return existing::none;
  std::printf(
      "\"%s\" already exists.\nPress 'O' to overwrite, 'R' to resume, anything else to "
      "exit.\n",
      image_name);
  std::fflush(stdout);
  int key = wait_key();
  if (key == interrupt_key) return existing::interrupted;
  key |= 0x20;
  if (key == 'o') return existing::overwrite;
  if (key == 'r') return existing::resume;
  return existing::keep;
}

// Opens the file as the answer asks (a new or overwritten file empty, an
// existing one as it is); false when it cannot be created.
bool open_file(existing answer) {
  // Under -c a resumed file's kept part is read back into the sums.
  DWORD access = make_checksums ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
  file_handle =
      CreateFileA(image_name, access, 0, nullptr,
                  answer == existing::overwrite ? CREATE_ALWAYS : OPEN_ALWAYS, 0, nullptr);
  return file_handle != INVALID_HANDLE_VALUE;
}

void show_size_line(existing answer) {
  if (answer != existing::none) {
    // The size line takes the place of the prompt's two lines.
    for (int line = 0; line < 2; ++line) {
      con_goto(1, con_row() - 1);
      con_clear_eol();
    }
  }
  print_size_line(file_sectors);
  con_cursor(0);
}

// A resumed file goes on resume_backoff whole sectors before its end.
void find_resume_position() {
  file_resumed_bytes = size_of(file_handle);
  auto whole = static_cast<std::uint32_t>(file_resumed_bytes / sector_bytes);
  // A file longer than the image still has the image's last sectors read.
  if (whole > file_sectors) whole = file_sectors;
  file_done = whole > resume_backoff ? whole - resume_backoff : 0;
  seek_to(file_handle, std::uint64_t{file_done} * sector_bytes);
}

// Reads chunk sectors from the disc at file_done and writes them at the
// file's position, offering to retry each failure. Returns status_done or
// status_aborted.
exit_status copy_chunk(std::uint32_t chunk) {
  while (!read_disc_sectors(chunk, file_start + file_done)) {
    if (ask_abort("Read error", "try again")) return status_aborted;
  }
  return write_chunk(file_handle, chunk * sector_bytes) ? status_done : status_aborted;
}

// Copies from file_done to the file's end in chunks of up to buffer_sectors,
// with the progress line; a key pauses after a chunk. Returns status_done or
// status_aborted.
exit_status copy_sectors() {
  show_progress(progress_start, file_sectors);
  if (make_checksums) {
    std::uint32_t kept = file_done < file_sectors ? file_done : file_sectors;
    if (hash_kept_part(file_handle, file_start, kept, file_sectors) != 0) return status_aborted;
  }
  while (file_done < file_sectors) {
    show_progress(file_done, file_sectors);
    std::uint32_t left = file_sectors - file_done;
    std::uint32_t chunk = left < buffer_sectors ? left : buffer_sectors;
    if (copy_chunk(chunk) != status_done) return status_aborted;
    if (make_checksums) add_sectors(file_start + file_done, chunk);
    if (stop_after_chunk()) return status_aborted;
    file_done += chunk;
  }
  return status_done;
}

// Rescue mode's map of a resumed file; status_cannot_write, with the file
// closed, when the map cannot be used.
exit_status load_rescue_map(existing answer) {
  if (!rescue_mode) return status_done;
  exit_status status =
      rescue_load_map(file_handle, file_start, file_sectors, answer == existing::resume);
  if (status != status_done) CloseHandle(file_handle);
  return status;
}

// The rescue writes out of disc order, so with -c the sums read the
// finished file back.
exit_status rescue_file() {
  if (rescue_piece(file_handle, file_start, file_sectors, file_done) != status_done)
    return status_aborted;
  if (!make_checksums) return status_done;
  show_progress(progress_start, file_sectors);
  if (hash_kept_part(file_handle, file_start, file_sectors, file_sectors) != 0)
    return status_aborted;
  return status_done;
}

// Clears the progress line, cuts a longer resumed file back to the image's
// sectors, stamps the volume date and closes the file.
void finish_file() {
  _putch('\r');
  con_clear_eol();
  std::uint64_t full_size = std::uint64_t{file_sectors} * sector_bytes;
  if (file_resumed_bytes > full_size) {
    seek_to(file_handle, full_size);
    SetEndOfFile(file_handle);
  }
  SetFileTime(file_handle, nullptr, nullptr, &volume_time);
  con_cursor(2);
  CloseHandle(file_handle);
}

// ESC at a prompt: the file keeps what was written, without the time stamp.
void abort_file() {
  _cputs("\r\n");
  con_cursor(2);
  CloseHandle(file_handle);
}

}  // namespace

void seek_to(HANDLE file, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
}

std::uint64_t size_of(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  return std::uint64_t{high} << 32 | low;
}

bool stop_after_chunk() {
  if (key_typed() && ask_abort("Paused", "continue")) return true;
  if (!interrupted()) return false;
  // Ctrl-C or Ctrl-Break ends the copy as ESC at a prompt does.
  progress_before_prompt();
  return true;
}

bool write_chunk(HANDLE file, DWORD bytes) {
  DWORD written = 0;
  WriteFile(file, sector_buf, bytes, &written, nullptr);
  while (written != bytes) {
    if (ask_abort("Write error", "try again")) return false;
    SetFilePointer(file, -static_cast<LONG>(written), nullptr, FILE_CURRENT);
    written = 0;
    WriteFile(file, sector_buf, bytes, &written, nullptr);
  }
  return true;
}

bool ask_abort(const char* what, const char* action) {
  progress_before_prompt();
  _cprintf("\r\n%s: press ESC to abort, anything else to %s.", what, action);
  while (_kbhit()) _getch();
  int key = wait_key();
  if (_kbhit()) _getch();  // the second code of a function or arrow key
  // Without a keyboard nobody can answer: give up rather than retry forever.
  if (key == esc_key || key == no_key || key == interrupt_key) return true;
  _putch('\r');
  con_clear_eol();
  con_goto(1, con_row() - 1);
  return false;
}

exit_status write_piece(std::uint32_t start) {
  existing answer = ask_existing();
  if (answer == existing::keep) return status_kept;
  if (answer == existing::interrupted) return status_aborted;
  if (!open_file(answer))
    return report_failure(status_cannot_write, "ERROR: \"%s\" could not be created.\n", image_name);
  file_start = start;
  file_sectors = file_length(start);
  file_done = 0;
  file_resumed_bytes = 0;
  if (load_rescue_map(answer) != status_done) return status_cannot_write;
  show_size_line(answer);
  if (answer == existing::resume) find_resume_position();
  exit_status copied = rescue_mode ? rescue_file() : copy_sectors();
  if (copied != status_done) {
    abort_file();
    return status_aborted;
  }
  finish_file();
  return status_done;
}
