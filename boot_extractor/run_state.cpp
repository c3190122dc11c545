// tarbok's run state, in its starting values; the driver resets it for
// each run.
#include "boot_extractor/run_state.h"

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
