// Test controls of the host layer: drives, volumes, the current directory
// and faults of the file operations.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

// Forgets every drive, volume answer and fault; the current directory
// becomes "C:\".
void reset_drives();

// A drive of the given type. image backs its raw volume device "//./X:";
// folder is where paths beginning "X:" lead on the host.
void add_drive(char letter, UINT type, const std::string& image = "",
               const std::string& folder = "");

// Reads of the device that touch these sectors deliver nothing and fail:
// every such read, or only the first `times` of them (then they read).
void fail_sectors(char letter, std::uint32_t first, std::uint32_t count, int times = -1);

// Reads of the device give these sectors other bytes from their
// `from_read`-th read on (counted for each sector): the same other bytes
// each time when same is set, else other bytes again on every read.
void change_sectors(char letter, std::uint32_t first, std::uint32_t count, int from_read = 2,
                    bool same = false);
// Reads of the device that touch these sectors fail from the sectors'
// `from_read`-th read on (counted for each sector, failed reads included).
void fail_sectors_from(char letter, std::uint32_t first, std::uint32_t count, int from_read);

// Every file opened through a path on the drive, and its raw volume device,
// reports this volume serial number and file index.
void set_file_identity(char letter, DWORD volume_serial, std::uint64_t file_index);

// What GetVolumeInformationA and GetDiskFreeSpaceA answer for the drive.
void set_volume(char letter, const std::string& fs_name, DWORD sectors_per_cluster,
                DWORD bytes_per_sector, DWORD free_clusters);
void fail_volume_queries(char letter);

void set_current_directory(const std::string& path);

// Seeks and reads made on raw volume devices since the last reset.
struct device_counts {
  unsigned seeks;
  std::uint64_t last_seek;
  unsigned reads;
  std::uint64_t last_read;  // byte position and size of the last read
  DWORD last_read_bytes;
};
device_counts device_counts_now();
// The reads of raw volume devices since the last reset, in order: the first
// sector, the sectors asked for, whether all of them arrived.
struct device_read {
  std::uint32_t first;
  std::uint32_t count;
  bool delivered;
};
std::vector<device_read> device_reads_made();
// The files renamed over others (MoveFileExA) since the last reset, in
// order: the new name and how many device reads had been made before.
struct rename_made {
  std::string to;
  std::size_t reads_before;
};
std::vector<rename_made> renames_made();
void clear_device_counts();

// The next n SetFilePointer calls fail.
void fail_seeks(int n);
// The next n reads of any raw volume device deliver nothing and fail.
void fail_reads(int n);

// The next WriteFile calls on files write only these many bytes, one per call.
void limit_writes(const std::vector<DWORD>& delivered);

// The files flushed (FlushFileBuffers) and moved (MoveFileExA) since the
// last reset, in order: "flush NAME", "move FROM TO", with the names the
// program opened and moved them by.
std::vector<std::string> file_events();
void clear_file_events();

}  // namespace host_test
