// The run state of drevik, in its starting values; reset_run_state puts
// them back for each run.
#include "imager/run_state.h"

int drive_index = -1;
std::uint32_t total_sectors = 0;
bool split_mode = false;
bool ascii_bar = false;
bool make_checksums = false;
bool rescue_mode = false;
std::uint32_t retry_passes = 0;
preset_answer existing_answer = preset_answer::ask;
char image_name[MAX_PATH] = "";
char* piece_letter = nullptr;
char disc_format = 'U';
FILETIME volume_time = {0, 0};
