// The imaging run of drevik, from the help test to the exit status.
#include "imager/driver.h"

#include <cstdio>
#include <cstring>

#include "common/drive_choice.h"
#include "common/help_request.h"
#include "common/report_failure.h"
#include "common/sector_buffer.h"
#include "disc_access/disc_access.h"
#include "imager/checksums.h"
#include "imager/command_line.h"
#include "imager/companions.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/free_space.h"
#include "imager/image_name.h"
#include "imager/piece_writer.h"
#include "imager/pieces.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "imager/verify.h"
#include "imager/volume_descriptor.h"

namespace {

const char no_hashes[] = "ERROR: The system cannot compute MD5 and SHA-1.\n";

// A split image of 2 GiB or more on a volume that is not NTFS.
constexpr std::uint32_t auto_split_sectors = 0x100000;  // 1,048,576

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

std::optional<exit_status> settle_image(int argc, char** argv) {
  if (argc > 1 && is_help_request(argv[1])) {
    show_help();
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
