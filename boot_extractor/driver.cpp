// The run of tarbok, from the help test to the exit status: choosing and
// opening the source, then the report and the extraction.
#include "boot_extractor/catalog.h"
#include "boot_extractor/system_area.h"
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* out_name = nullptr;
bool strip_mbr = false;
const char* source_name = nullptr;
int drive_index = -1;
const char* source_argument = nullptr;
bool list_entries = false;
std::uint32_t entry_number = 0;
const char* entry_argument = nullptr;
bool all_entries = false;
std::uint32_t partition_number = 0;
char partition_prefix = '\0';
const char* partition_argument = nullptr;

namespace {

// The raw volume device of the chosen drive, "//./E:"; its last two
// characters name the drive in messages.
char device_name[8] = "";

void reset_run_state() {
  out_name = nullptr;
  strip_mbr = false;
  source_name = nullptr;
  drive_index = -1;
  source_argument = nullptr;
  list_entries = false;
  entry_number = 0;
  entry_argument = nullptr;
  all_entries = false;
  partition_number = 0;
  partition_prefix = '\0';
  partition_argument = nullptr;
  catalog_entry_total = 0;
  catalog_sector = 0;
  image_size = 0;
  image_whole = 0;
  known_source_bytes = 0;
  media_type = 0;
  sector_count = 0;
  image_sector = 0;
  device_name[0] = '\0';
}

// A source of one character, or of two with ':' second, names a drive.
bool names_drive(const char* arg) {
  std::size_t length = std::strlen(arg);
  return length == 1 || (length == 2 && arg[1] == ':');
}

// Settles drive_index for a drive source or for no source. Returns
// status_done, or status_bad_source after the message.
int choose_drive() {
  if (source_argument == nullptr) {
    drive_index = find_first_cdrom();
    if (drive_index == -1)
      return report_failure(status_bad_source, "ERROR: No CD-ROM drives assigned.\n");
    return status_done;
  }
  unsigned char typed = static_cast<unsigned char>(source_argument[0]);
  char shown = static_cast<char>(std::toupper(typed));
  // A non-letter names no drive and so is no CD-ROM drive.
  bool letter = std::isalpha(typed) != 0;
  if (letter) drive_index = shown - 'A';
  char root[4] = {shown, ':', '/', '\0'};
  if (!letter || GetDriveTypeA(root) != DRIVE_CDROM)
    return report_failure(status_bad_source, "ERROR: %c: is not a CD-ROM drive.\n", shown);
  return status_done;
}

}  // namespace

int report_failure(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  return status;
}

int tarbok_run(int argc, char** argv) {
  reset_run_state();
  if (argc > 1 && is_help_request(argv[1])) {
    show_usage();
    return status_done;
  }
  if (int status = scan_arguments(argc, argv)) return status;

  const char* open_name = source_argument;
  if (source_argument == nullptr || names_drive(source_argument)) {
    if (int status = choose_drive()) return status;
    std::snprintf(device_name, sizeof device_name, "//./%c:", 'A' + drive_index);
    open_name = device_name;
  }
  disc_handle = open_source(open_name);
  if (disc_handle == INVALID_HANDLE_VALUE)
    return report_failure(status_bad_source, "ERROR: Cannot open %s.\n", open_name);
  source_name = open_name == device_name ? device_name + 4 : open_name;

  if (sector_buf == nullptr)
    sector_buf = static_cast<unsigned char*>(std::malloc(sector_buf_bytes));
  if (sector_buf == nullptr) return report_failure(status_no_memory, "ERROR: Not enough memory.\n");

  if (partition_number != 0) {
    if (int status = extract_partition(partition_prefix, partition_number, partition_argument))
      return status;
  } else if (list_entries) {
    if (int status = list_boot_entries()) return status;
  } else if (all_entries) {
    if (int status = extract_all_entries()) return status;
  } else {
    catalog_entry chosen{};
    const boot_file* file = nullptr;
    if (int status = report_boot_entry(chosen, file)) return status;
    if (int status = extract_boot_image(chosen, file)) return status;
  }
  CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
  return status_done;
}
