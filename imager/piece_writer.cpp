// Writing one image file, the whole image or one piece of a split image,
// with its existence prompt, progress line and keyboard prompts.
#include <cstdio>

#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/imager.h"

namespace {

constexpr int esc_key = 27;
constexpr int no_key = -1;  // _getch could read nothing: there is no keyboard
// A resumed file is continued this many whole sectors before its end, so
// that a chunk cut short by the interruption is written again.
constexpr std::uint32_t resume_backoff = 32;

enum class existing { none, overwrite, resume };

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

void seek_to(HANDLE file, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  SetFilePointer(file, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
}

std::uint64_t size_of(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  return std::uint64_t{high} << 32 | low;
}

// ESC at a prompt: the file keeps what was written, without the time stamp.
int abort_piece(HANDLE file) {
  _cputs("\r\n");
  con_cursor(2);
  CloseHandle(file);
  return 5;
}

}  // namespace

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

int write_piece(std::uint32_t start) {
  existing answer = existing::none;
  if (_access(image_name, 0) == 0) {
    std::printf(
        "\"%s\" already exists.\nPress 'O' to overwrite, 'R' to resume, anything else to "
        "exit.\n",
        image_name);
    std::fflush(stdout);
    int key = wait_key();
    if (key == interrupt_key) return 5;
    key |= 0x20;
    if (key == 'o')
      answer = existing::overwrite;
    else if (key == 'r')
      answer = existing::resume;
    else
      return 3;
  }

  HANDLE file =
      CreateFileA(image_name, GENERIC_WRITE, 0, nullptr,
                  answer == existing::overwrite ? CREATE_ALWAYS : OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "ERROR: \"%s\" could not be created.\n", image_name);
    return 4;
  }
  std::uint32_t length = file_length(start);

  if (answer != existing::none) {
    // The size line takes the place of the prompt's two lines.
    for (int line = 0; line < 2; ++line) {
      con_goto(1, con_row() - 1);
      con_clear_eol();
    }
  }
  print_size_line(length);
  con_cursor(0);

  std::uint32_t done = 0;
  std::uint64_t resumed_size = 0;
  if (answer == existing::resume) {
    resumed_size = size_of(file);
    auto whole = static_cast<std::uint32_t>(resumed_size / sector_bytes);
    // A file longer than the image still has the image's last sectors read.
    if (whole > length) whole = length;
    done = whole > resume_backoff ? whole - resume_backoff : 0;
    seek_to(file, std::uint64_t{done} * sector_bytes);
  }

  show_progress(progress_start, length);
  while (done < length) {
    show_progress(done, length);
    std::uint32_t chunk = length - done < buffer_sectors ? length - done : buffer_sectors;
    while (!read_sectors(chunk, start + done)) {
      if (ask_abort("Read error", "try again")) return abort_piece(file);
    }
    DWORD bytes = chunk * sector_bytes;
    DWORD written = 0;
    WriteFile(file, sector_buf, bytes, &written, nullptr);
    while (written != bytes) {
      if (ask_abort("Write error", "try again")) return abort_piece(file);
      SetFilePointer(file, -static_cast<LONG>(written), nullptr, FILE_CURRENT);
      written = 0;
      WriteFile(file, sector_buf, bytes, &written, nullptr);
    }
    if (_kbhit() && ask_abort("Paused", "continue")) return abort_piece(file);
    // Ctrl-C or Ctrl-Break ends the copy as ESC at a prompt does.
    if (interrupted()) {
      progress_before_prompt();
      return abort_piece(file);
    }
    done += chunk;
  }

  _putch('\r');
  con_clear_eol();
  // A finished file holds the disc's sectors and nothing more, even when
  // the file resumed was longer.
  std::uint64_t full_size = std::uint64_t{length} * sector_bytes;
  if (resumed_size > full_size) {
    seek_to(file, full_size);
    SetEndOfFile(file);
  }
  SetFileTime(file, nullptr, nullptr, &volume_time);
  con_cursor(2);
  CloseHandle(file);
  return 0;
}
