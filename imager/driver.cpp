// The command line and the imaging run of drevik, from the help test to the
// exit status.
#include "common/drive_choice.h"
#include "common/help_request.h"
#include "common/sector_buffer.h"
#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/companions.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/image_name.h"
#include "imager/imager.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/udf_descriptor.h"
#include "imager/verify.h"
#include "imager/volume_descriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

const char no_hashes[] = "ERROR: The system cannot compute MD5 and SHA-1.\n";

// A split image of 2 GiB or more on a volume that is not NTFS.
constexpr std::uint32_t auto_split_sectors = 0x100000;  // 1,048,576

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

// What the scan found besides the run state.
char drive_char = 0;                   // the drive argument's character as typed
const char* image_argument = nullptr;  // the image name argument, copied once settled
const char* unknown_option = nullptr;  // the first argument that looks like an option and is none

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
    if (option == 'o' || option == 'k') {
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

namespace {

// Asks the destination volume for its file system; split when it is not
// NTFS and the image reaches 2 GiB.
void decide_split() {
  char root[4] = {0, ':', '/', '\0'};
  const char* root_path = nullptr;
  if (image_argument != nullptr && image_argument[1] == ':') {
    root[0] = image_argument[0];
    root_path = root;
  }
  char fs_name[8] = {};
  GetVolumeInformationA(root_path, nullptr, 0, nullptr, nullptr, nullptr, fs_name, sizeof fs_name);
  if (std::memcmp(fs_name, "NTFS", 5) == 0) return;
  split_mode = total_sectors >= auto_split_sectors;
}

// Each step below returns nothing when the run goes on, otherwise the exit
// status after its message.
using step_result = std::optional<exit_status>;
constexpr step_result go_on = std::nullopt;

// Opens the drive's raw volume device and recognises its disc.
step_result open_disc() {
  char device[8];
  std::snprintf(device, sizeof device, "//./%c:", 'A' + drive_index);
  disc_handle = open_source(device);
  if (disc_handle == INVALID_HANDLE_VALUE)
    return report_failure(status_no_disc, "ERROR: Cannot open %s.\n", device);
  if (step_result status = settle_disc()) return status;
  return go_on;
}

step_result check_piece_count() {
  if (piece_count() > max_pieces)
    return report_failure(
        status_cannot_write,
        "ERROR: A split image can hold at most 6,815,744 sectors (26 pieces, A to Z).\n");
  return go_on;
}

}  // namespace

void scan_arguments(int argc, char** argv) {
  reset_run_state();
  for (int i = 1; i < argc; ++i) scan_argument(argv[i]);
}

std::optional<exit_status> settle_image(int argc, char** argv) {
  if (argc > 1 && is_help_request(argv[1])) {
    std::fputs(help_text, stdout);
    return status_done;
  }
  scan_arguments(argc, argv);
  if (unknown_option != nullptr)
    return report_failure(status_bad_option, "ERROR: unknown option: %s.\n", unknown_option);
  if (!allocate_sector_buf()) return status_no_memory;
  // The named drive, which must be a CD-ROM drive, or else the first one.
  if (!choose_cdrom_drive(drive_char, drive_index)) return status_no_disc;
  if (step_result status = open_disc()) return status;
  if (total_sectors == 0) total_sectors = image_sectors();
  if (!split_mode) decide_split();
  if (step_result status = settle_name(image_argument)) return status;
  if (!split_mode) return go_on;
  place_piece_letter();
  return check_piece_count();
}

namespace {

// write_piece, with the file's own sums around it under -c.
exit_status write_image_file(std::uint32_t start) {
  if (make_checksums && !begin_file_sums()) return report_failure(status_no_memory, no_hashes);
  exit_status status = write_piece(start);
  if (status == status_done && make_checksums) end_file_sums();
  return status;
}

}  // namespace

int drevik_run(int argc, char** argv) {
  catch_interrupts();
  if (std::optional<exit_status> settled = settle_image(argc, argv)) return *settled;
  if (exit_status room = check_free_space(total_sectors); room != status_done) return room;
  if (exit_status names = check_companion_files(); names != status_done) return names;
  // The descriptor is still in sector_buf; the first image read overwrites it.
  read_volume_time();
  if (make_checksums && !begin_checksums()) return report_failure(status_no_memory, no_hashes);
  exit_status status = for_each_image_file(write_image_file);
  if (status == status_done && make_checksums) status = finish_checksums();
  if (status != status_done) return status;
  // A piece with unreadable sectors did not stop the later ones.
  if (bad_sectors_all != 0 && make_checksums)
    std::puts("The sums are those of the image as written: it has unreadable sectors, as zeros.");
  if (verify_mode) status = verify_image();
  if (status != status_done || bad_sectors_all == 0) return status;
  return status_damaged;
}
