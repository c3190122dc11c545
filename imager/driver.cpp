// The command line and the imaging run of drevik, from the help test to the
// exit status.
#include "disc_access/disc_access.h"
#include "imager/console/console.h"
#include "imager/imager.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A split image of 2 GiB or more on a volume that is not NTFS.
constexpr std::uint32_t auto_split_sectors = 0x100000;  // 1,048,576

const char help_text[] =
    "drevik 1.0 - CD/DVD-ROM imager\n"
    "\n"
    "Create an image of a CD- or DVD-ROM.\n"
    "\n"
    "drevik [Drive] [Image] [Sectors] [-s] [-a]\n"
    "\n"
    "Drive:   drive letter containing disc (default is first CD/DVD)\n"
    "Image:   name of image (default is label + \".ISO\" [CD] or \".I\" [DVD])\n"
    "Sectors: number of sectors to image (default is entire disc)\n"
    "-s:      split the image, even if it would fit as one file\n"
    "-a:      use an ASCII progress bar\n";

// What the scan found besides the run state.
char drive_char = 0;                   // the drive argument's character as typed
const char* image_argument = nullptr;  // the image name argument, copied once settled

int fail(const char* message, int status) {
  std::fputs(message, stderr);
  return status;
}

bool is_help_request(const char* arg) {
  return arg[0] == '?' || (arg[0] != '\0' && arg[1] == '?') || std::strcmp(arg, "--help") == 0;
}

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
    image_argument = arg;
    return;
  }
  if (read_count(arg, total_sectors)) return;
  image_argument = arg;
}

void reset_run_state() {
  drive_index = -1;
  total_sectors = 0;
  split_mode = false;
  ascii_bar = false;
  image_name[0] = '\0';
  piece_letter = nullptr;
  disc_format = 'U';
  volume_time = FILETIME{0, 0};
  drive_char = 0;
  image_argument = nullptr;
}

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

}  // namespace

void scan_arguments(int argc, char** argv) {
  reset_run_state();
  for (int i = 1; i < argc; ++i) scan_argument(argv[i]);
}

int settle_image(int argc, char** argv) {
  if (argc > 1 && is_help_request(argv[1])) {
    std::fputs(help_text, stdout);
    return 0;
  }
  scan_arguments(argc, argv);

  if (sector_buf == nullptr)
    sector_buf = static_cast<unsigned char*>(std::malloc(sector_buf_bytes));
  if (sector_buf == nullptr) return fail("ERROR: Not enough memory.\n", 1);

  if (drive_index == -1 && drive_char == 0) {
    drive_index = find_first_cdrom();
    if (drive_index == -1) return fail("ERROR: No CD-ROM drives assigned.\n", 2);
  } else {
    // A non-letter names no drive, '@' and '`' included.
    bool letter = std::isalpha(static_cast<unsigned char>(drive_char)) != 0;
    char shown = letter ? static_cast<char>('A' + drive_index) : drive_char;
    char root[4] = {shown, ':', '/', '\0'};
    if (!letter || GetDriveTypeA(root) != DRIVE_CDROM) {
      std::fprintf(stderr, "ERROR: %c: is not a CD-ROM drive.\n", shown);
      return 2;
    }
  }

  char device[8];
  std::snprintf(device, sizeof device, "//./%c:", 'A' + drive_index);
  disc_handle = open_source(device);
  if (disc_handle == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "ERROR: Cannot open %s.\n", device);
    return 2;
  }

  detect_format();
  if (disc_format == 'U') return fail("ERROR: Unknown CD/DVD format or drive not ready.\n", 2);

  if (total_sectors == 0) total_sectors = volume_space_size();
  if (!split_mode) decide_split();

  // The name must fit its buffer, with room for the piece letter in split
  // mode; it is never cut.
  if (image_argument != nullptr) {
    std::size_t limit = split_mode ? MAX_PATH - 2 : MAX_PATH - 1;
    if (std::strlen(image_argument) > limit) {
      std::fprintf(stderr, "ERROR: Image name is longer than %u characters.\n",
                   static_cast<unsigned>(limit));
      return 4;
    }
    std::strcpy(image_name, image_argument);
  } else {
    make_default_name();
  }

  if (split_mode) {
    // The letter place still holds a terminator; the one after it ends the
    // name once a letter stands there.
    piece_letter = image_name + std::strlen(image_name);
    piece_letter[1] = '\0';
    if ((total_sectors + std::uint64_t{piece_stride} - 1) / piece_stride > max_pieces) {
      std::fputs("ERROR: A split image can hold at most 6,815,744 sectors (26 pieces, A to Z).\n",
                 stderr);
      return 4;
    }
  }
  return -1;
}

int drevik_run(int argc, char** argv) {
  catch_interrupts();
  int status = settle_image(argc, argv);
  if (status != -1) return status;
  check_free_space(total_sectors);
  // The descriptor is still in sector_buf; the first image read overwrites it.
  read_volume_time();
  if (!split_mode) return write_piece(0);
  *piece_letter = 'A';
  for (std::uint32_t start = 0; start < total_sectors; start += piece_stride) {
    status = write_piece(start);
    if (status != 0) return status;
    ++*piece_letter;
  }
  return 0;
}
