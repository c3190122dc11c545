// The run of tarbok, from the help test to the exit status: choosing and
// opening the source, then the report and the extraction.
#include "boot_extractor/driver.h"

#include "boot_extractor/all_entries.h"
#include "boot_extractor/boot_image.h"
#include "boot_extractor/boot_list.h"
#include "boot_extractor/boot_report.h"
#include "boot_extractor/catalog.h"
#include "boot_extractor/command_line.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
#include "boot_extractor/system_area.h"
#include "common/drive_choice.h"
#include "common/help_request.h"
#include "common/report_failure.h"
#include "common/sector_buffer.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>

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
  image_offset = 0;
  partition_total = 0;
  device_name[0] = '\0';
}

// A source of one character, or of two with ':' second, names a drive.
bool names_drive(const char* arg) {
  std::size_t length = std::strlen(arg);
  return length == 1 || (length == 2 && arg[1] == ':');
}

}  // namespace

int tarbok_run(int argc, char** argv) {
  reset_run_state();
  if (argc > 1 && is_help_request(argv[1])) {
    show_usage();
    return status_done;
  }
  if (tarbok_status status = scan_arguments(argc, argv)) return status;

  const char* open_name = source_argument;
  if (source_argument == nullptr || names_drive(source_argument)) {
    // A source argument here names a drive by its first character.
    if (!choose_cdrom_drive(source_argument != nullptr ? source_argument[0] : '\0', drive_index))
      return status_bad_source;
    std::snprintf(device_name, sizeof device_name, "//./%c:", 'A' + drive_index);
    open_name = device_name;
  }
  disc_handle = open_source(open_name);
  if (disc_handle == INVALID_HANDLE_VALUE)
    return report_failure(status_bad_source, "ERROR: Cannot open %s.\n", open_name);
  source_name = open_name == device_name ? device_name + 4 : open_name;

  if (!allocate_sector_buf()) return status_no_memory;

  if (partition_number != 0) {
    if (tarbok_status status =
            extract_partition(partition_prefix, partition_number, partition_argument))
      return status;
  } else if (list_entries) {
    if (tarbok_status status = list_boot_entries()) return status;
  } else if (all_entries) {
    if (tarbok_status status = extract_all_entries()) return status;
  } else {
    catalog_entry chosen{};
    const boot_file* file = nullptr;
    if (tarbok_status status = report_boot_entry(chosen, file)) return status;
    if (tarbok_status status = extract_boot_image(chosen, file)) return status;
  }
  CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
  return status_done;
}
