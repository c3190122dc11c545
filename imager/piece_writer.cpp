// Writing one image file, the whole image or one piece of a split image,
// with its existence prompt, size line and progress line.
#include "imager/piece_writer.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/report_failure.h"
#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/companions.h"
#include "imager/console/console.h"
#include "imager/copy_step.h"
#include "imager/image_file.h"
#include "imager/map_file.h"
#include "imager/pieces.h"
#include "imager/prompts.h"
#include "imager/rescue.h"
#include "imager/rescue_map.h"
#include "imager/run_state.h"
#include "imager/verify.h"

namespace {

enum class existing { none, overwrite, resume, keep, interrupted };

// The image file being written, set up step by step by write_piece.
image_file file;
std::uint32_t file_done = 0;  // sectors in place: written, or kept from a resumed file
bool prompt_shown = false;    // the existence question stands on the screen
// The older image's files that an overwrite removed, as a line's list.
std::string removed_files;
// -c on a resume: the kept part's sectors that differed from the disc.
std::uint32_t kept_rewritten = 0;
unsigned char kept_buf[sector_buf_bytes];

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
  prompt_shown = false;
  if (_access(image_name, 0) != 0) return existing::none;
  // An answer from the command line asks nothing.
  if (existing_answer == preset_answer::overwrite) return existing::overwrite;
  if (existing_answer == preset_answer::resume) return existing::resume;
  prompt_shown = true;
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

// Removes name when it exists, and adds it to removed_files.
void remove_older(const std::string& name) {
  if (_access(name.c_str(), 0) != 0 || !DeleteFileA(name.c_str())) return;
  removed_files += removed_files.empty() ? "\"" : ", \"";
  removed_files += name + "\"";
}

// An overwrite replaces the older image whole: its pieces past the new
// image's last, its checksum files and the maps of this file and the later
// pieces go, so that nothing beside the new image describes another disc.
void remove_older_image_files() {
  removed_files.clear();
  std::string base = image_base();
  if (split_mode) {
    for (char letter = static_cast<char>('A' + piece_count()); letter <= 'Z'; ++letter)
      remove_older(base + letter);
  }
  remove_older(base + ".md5");
  remove_older(base + ".sha1");
  if (!split_mode) {
    remove_older(base + ".map");
    return;
  }
  for (char letter = *piece_letter; letter <= 'Z'; ++letter) remove_older(base + letter + ".map");
}

void show_size_line() {
  if (prompt_shown) {
    // The size line takes the place of the prompt's two lines.
    for (int line = 0; line < 2; ++line) {
      con_goto(1, con_row() - 1);
      con_clear_eol();
    }
  }
  if (!removed_files.empty())
    std::printf("Removed the older image's files %s.\n", removed_files.c_str());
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

// After each chunk of the disc over the kept part: the chunk goes into the
// sums, and each of its sectors that the file holds otherwise is written.
bool refresh_kept_chunk(void*, std::uint32_t first, std::uint32_t count, bool) {
  add_sectors(first, count);
  std::uint32_t at = first - file.start;
  if (!image_read_asking(file, at, kept_buf, count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t offset = std::size_t{i} * sector_bytes;
    if (std::memcmp(sector_buf + offset, kept_buf + offset, sector_bytes) == 0) continue;
    if (!image_write(file, at + i, sector_buf + offset, 1)) return false;
    ++kept_rewritten;
  }
  return true;
}

const copy_observers refresh_observers{.after_chunk = refresh_kept_chunk};

// Under -c the sums are the disc's: a resumed file's kept part is read from
// the disc, and what the file holds otherwise is written again.
exit_status refresh_kept_part() {
  return copy_sectors({.first = file.start,
                       .count = file_done,
                       .kind = copy_kind::disc_only,
                       .file = &file,
                       .progress_total = file.length,
                       .observers = &refresh_observers})
      .status;
}

exit_status copy_image_file() {
  show_progress(progress_start, file.length);
  if (make_checksums && refresh_kept_part() != status_done) return status_aborted;
  return copy_sectors({.first = file.start + file_done,
                       .count = file.length - file_done,
                       .file = &file,
                       .progress_done = file_done,
                       .progress_total = file.length,
                       .observers = make_checksums ? &sums_observers : nullptr})
      .status;
}

// The rescue writes out of disc order, so with -c the sums read the
// finished file back; the rescue first reads the sectors its map called
// finished from the disc, so that they are the disc's too.
exit_status rescue_image_file() {
  if (rescue_phases(file, file_done) != status_done) return status_aborted;
  kept_rewritten += finished_rewritten;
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
// After a read error a plain run says what a later run can go on from.
void abort_file() {
  _cputs("\r\n");
  con_cursor(2);
  auto whole = static_cast<std::uint32_t>(image_size(file) / sector_bytes);
  if (!rescue_mode && aborted_at_read_error() && whole != 0) {
    std::printf("\"%s\" keeps %s %s; R (or -k) in the next run resumes it.\n", image_name,
                format_number(whole), whole == 1 ? "sector" : "sectors");
    std::fflush(stdout);
  }
  image_close(file);
}

// A resume without -r of a file whose map says that sectors were not read
// would keep their zeros as if they were the disc's.
exit_status check_map_without_rescue() {
  std::string map = image_map_name();
  if (load_map(map.c_str(), file.start, file.length, image_size(file)) != map_load_result::loaded)
    return status_done;
  auto unread = static_cast<std::uint32_t>(file.length - map_count(block_status::finished));
  if (unread == 0) return status_done;
  // Sectors that are all bad (a finished rescue's, or a verify's
  // differences) are read again only by a retry pass.
  if (map_count(block_status::bad) == unread)
    return report_failure(status_damaged,
                          "ERROR: \"%s\" lists %s %s to read again: add -r1 to read %s again.\n",
                          map.c_str(), format_number(unread), unread == 1 ? "sector" : "sectors",
                          unread == 1 ? "it" : "them");
  return report_failure(status_damaged,
                        "ERROR: \"%s\" lists %s %s that could not be read: add -r to resume "
                        "the rescue.\n",
                        map.c_str(), format_number(unread), unread == 1 ? "sector" : "sectors");
}

}  // namespace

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
  kept_rewritten = 0;
  removed_files.clear();
  forget_abort();
  if (answer == existing::overwrite) remove_older_image_files();
  if (answer == existing::resume && !rescue_mode) {
    if (exit_status checked = check_map_without_rescue(); checked != status_done) {
      image_close(file);
      return checked;
    }
  }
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
  show_size_line();
  exit_status copied = rescue_mode ? rescue_image_file() : copy_image_file();
  if (copied != status_done) {
    abort_file();
    return status_aborted;
  }
  finish_file();
  if (kept_rewritten != 0) {
    bool one = kept_rewritten == 1;
    std::printf("%s kept %s from the disc and %s written again.\n", format_number(kept_rewritten),
                one ? "sector differed" : "sectors differed", one ? "was" : "were");
    std::fflush(stdout);
  }
  return status_done;
}
