// tarbok's run state: what the command line asks for and the source it
// names, set up by the driver at the start of each run.
#pragma once

#include <cstdint>

extern const char* out_name;     // output file as typed; nullptr: report only
extern bool strip_mbr;           // -d: write a hard disk image without its MBR
extern const char* source_name;  // the source in messages: "E:" or the path
extern int drive_index;          // 0 = A; -1 when the source is no drive
// The source argument as typed; nullptr when none was given.
extern const char* source_argument;
extern bool list_entries;  // -l: list the catalog's entries
// -e: the number of the entry to report and extract, saturated at
// 0xFFFFFFFF; 0 when not given (the default entry, and no catalog walk).
extern std::uint32_t entry_number;
extern const char* entry_argument;  // the number as typed
extern bool all_entries;            // -e all: every entry, to numbered files
// -p: the partition of the system area to report and write, by the number
// its table gives it; 0 when not given. partition_prefix is the table's
// letter typed before it (m, g or a, in lower case), '\0' for none.
extern std::uint32_t partition_number;
extern char partition_prefix;
extern const char* partition_argument;  // the number as typed
