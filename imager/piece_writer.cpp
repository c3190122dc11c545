// Writing one image file, the whole image or one piece of a split image,
// with its existence prompt, size line and progress line.
#include <cstdio>

#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/console/console.h"
#include "imager/copy_step.h"
#include "imager/image_file.h"
#include "imager/imager.h"
#include "imager/rescue.h"
#include "imager/verify.h"

namespace {

enum class existing { none, overwrite, resume, keep, interrupted };

// The image file being written, set up step by step by write_piece.
image_file file;
std::uint32_t file_done = 0;  // sectors in place: written, or kept from a resumed file

void print_size_line(std::uint32_t length) {
  std::printf("Writing \"%s\"; size: ", image_name);
  // Above 2,097,151 sectors the byte count passes 32 bits.
  print_number(stdout, sector_position(length));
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

void show_size_line(existing answer) {
  if (answer != existing::none) {
    // The size line takes the place of the prompt's two lines.
    for (int line = 0; line < 2; ++line) {
      con_goto(1, con_row() - 1);
      con_clear_eol();
    }
  }
  print_size_line(file.length);
  con_cursor(0);
}

// A resumed file goes on resume_backoff whole sectors before its end.
void find_resume_position() {
  auto whole = static_cast<std::uint32_t>(image_size(file) / sector_bytes);
  // A file longer than the image still has the image's last sectors read.
  if (whole > file.length) whole = file.length;
  file_done = whole > resume_backoff ? whole - resume_backoff : 0;
}

// Under -c a resumed file's kept part is read back into the sums first.
exit_status copy_image_file() {
  show_progress(progress_start, file.length);
  if (make_checksums && read_back_sums(file, file_done) != status_done) return status_aborted;
  copy_params params;
  params.first = file.start + file_done;
  params.count = file.length - file_done;
  params.file = &file;
  params.progress_done = file_done;
  params.progress_total = file.length;
  params.observers = make_checksums ? &sums_observers : nullptr;
  return copy_sectors(params).status;
}

// The rescue writes out of disc order, so with -c the sums read the
// finished file back.
exit_status rescue_image_file() {
  if (rescue_phases(file, file_done) != status_done) return status_aborted;
  if (!make_checksums) return status_done;
  show_progress(progress_start, file.length);
  return read_back_sums(file, file.length);
}

// Clears the progress line, gives the file its length (a longer resumed
// file is cut back), stamps the volume date and closes the file.
void finish_file() {
  _putch('\r');
  con_clear_eol();
  image_fit_length(file);
  image_stamp(file);
  con_cursor(2);
  image_close(file);
}

// ESC at a prompt: the file keeps what was written, without the time stamp.
void abort_file() {
  _cputs("\r\n");
  con_cursor(2);
  image_close(file);
}

}  // namespace

std::uint32_t image_file_length(std::uint32_t start) {
  if (!split_mode) return total_sectors;
  if (std::uint64_t{start} + piece_length <= total_sectors) return piece_length;
  return total_sectors - start;
}

std::uint32_t piece_count() {
  if (!split_mode) return 1;
  return static_cast<std::uint32_t>((std::uint64_t{total_sectors} + piece_stride - 1) /
                                    piece_stride);
}

exit_status for_each_image_file(exit_status (*each)(std::uint32_t start)) {
  if (!split_mode) return each(0);
  *piece_letter = 'A';
  for (std::uint32_t start = 0; start < total_sectors; start += piece_stride) {
    exit_status status = each(start);
    if (status != status_done) return status;
    ++*piece_letter;
  }
  return status_done;
}

exit_status write_piece(std::uint32_t start) {
  existing answer = ask_existing();
  if (answer == existing::keep) return status_kept;
  if (answer == existing::interrupted) return status_aborted;
  // A resumed file's kept part is compared with the disc, under -c read back
  // and under -r checked for a rescue's zeros, so it is opened for reading too.
  bool readable = make_checksums || rescue_mode || answer == existing::resume;
  if (!image_open(file, image_name, answer == existing::overwrite, readable))
    return report_failure(status_cannot_write, "ERROR: \"%s\" could not be created.\n", image_name);
  file.start = start;
  file.length = image_file_length(start);
  file_done = 0;
  if (rescue_mode) {
    if (start_rescue(file, answer == existing::resume) != status_done) {
      image_close(file);
      return status_cannot_write;
    }
  }
  if (answer == existing::resume) {
    find_resume_position();
    if (exit_status checked = check_resumed_file(file, file_done); checked != status_done) {
      image_close(file);
      return checked;
    }
  }
  show_size_line(answer);
  exit_status copied = rescue_mode ? rescue_image_file() : copy_image_file();
  if (copied != status_done) {
    abort_file();
    return status_aborted;
  }
  finish_file();
  return status_done;
}
