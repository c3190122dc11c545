// The command line of drevik: the help text, the scan of the arguments into
// the run state, and the reset that every run starts with.
#include "imager/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "imager/udf_descriptor.h"
#include "imager/verify.h"

char drive_char = 0;
const char* image_argument = nullptr;
const char* unknown_option = nullptr;

namespace {

const char help_text[] =
    "drevik " RELEASE_VERSION
    " - CD/DVD-ROM imager\n"
    "\n"
    "Create an image of a CD- or DVD-ROM.\n"
    "\n"
    "drevik [Drive] [Image] [Sectors] [-s] [-a]\n"
    "\n"
    "Drive:   drive letter containing disc (default is first CD/DVD)\n"
    "Image:   name of image (default is label + \".ISO\" [CD] or \".I\" [DVD])\n"
    "Sectors: number of sectors to image (default is entire disc)\n"
    "-s:      split the image, even if it would fit as one file\n"
    "-a:      use an ASCII progress bar\n"
    "-c:      print the CRC-32, MD5 and SHA-1; write .md5 and .sha1 files\n"
    "-r[N]:   rescue mode: go past unreadable sectors, retry N times, write a map\n"
    "-v:      verify: read the disc again and compare it with the image\n"
    "-o:      overwrite an existing image without asking\n"
    "-k:      resume an existing image without asking\n";

// A whole unsigned number as strtoul reads it with base 0, saturated at 32
// bits. Returns false when anything is left after the number.
bool read_count(const char* arg, std::uint32_t& count) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(arg, &end, 0);
  if (end == arg || *end != '\0') return false;
  count = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
  return true;
}

void scan_argument(const char* arg) {
  std::size_t length = std::strlen(arg);
  if (length == 0) return;  // an empty argument names nothing
  if (length == 1 || (length == 2 && arg[1] == ':')) {
    drive_char = arg[0];
    drive_index = (arg[0] | 0x20) - 'a';
    return;
  }
  if (arg[0] == '-' || arg[0] == '/') {
    char option = static_cast<char>(arg[1] | 0x20);
    if (option == 's') {
      split_mode = true;
      return;
    }
    if (option == 'a') {
      ascii_bar = !ascii_bar;
      return;
    }
    if (option == 'r') {
      // Digits straight after the letter count the retry passes; anything
      // else after it is ignored, as after the other options.
      rescue_mode = true;
      retry_passes = 0;
      for (const char* p = arg + 2; *p >= '0' && *p <= '9'; ++p) {
        retry_passes = capped_count(retry_passes * 10ull + static_cast<unsigned>(*p - '0'));
      }
      return;
    }
    if (option == 'c') {
      make_checksums = true;
      return;
    }
    if (option == 'v') {
      verify_mode = true;
      return;
    }
    // A longer '/' argument is never an answer to the existence question:
    // a path such as "/old/x.iso" must not overwrite an image unasked.
    if ((option == 'o' || option == 'k') && (arg[0] == '-' || length == 2)) {
      existing_answer = option == 'o' ? preset_answer::overwrite : preset_answer::resume;
      return;
    }
    // "/x" is no option, but "/images/x.iso" is a path.
    if (arg[0] == '-' || length == 2) {
      if (unknown_option == nullptr) unknown_option = arg;
      return;
    }
    image_argument = arg;
    return;
  }
  if (read_count(arg, total_sectors)) return;
  image_argument = arg;
}

}  // namespace

void show_help() { std::fputs(help_text, stdout); }

void reset_run_state() {
  drive_index = -1;
  total_sectors = 0;
  split_mode = false;
  ascii_bar = false;
  make_checksums = false;
  image_name[0] = '\0';
  piece_letter = nullptr;
  disc_format = 'U';
  volume_time = FILETIME{0, 0};
  drive_char = 0;
  image_argument = nullptr;
  rescue_mode = false;
  retry_passes = 0;
  bad_sectors_all = 0;
  verify_mode = false;
  existing_answer = preset_answer::ask;
  unknown_option = nullptr;
  reset_disc_layout();
  udf_label[0] = '\0';
  udf_recorded = SYSTEMTIME{};
  reset_rescue();
  reset_progress();
}

void scan_arguments(int argc, char** argv) {
  reset_run_state();
  for (int i = 1; i < argc; ++i) scan_argument(argv[i]);
}
