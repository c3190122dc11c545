// Test controls of drives, volumes, the current directory and file faults.
#include "test_drives.h"

#include "host_state.h"

#include <cctype>

namespace {

char upper(char letter) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

namespace host_test {

void reset_drives() {
  host::drives.clear();
  host::volumes.clear();
  host::drives['C'] = host::drive{DRIVE_FIXED, "", ".", {}, {}};
  host::current_directory = "C:\\";
  host::failing_seeks = 0;
  host::failing_reads = 0;
  host::short_writes.clear();
  clear_device_counts();
  clear_file_events();
}

void add_drive(char letter, UINT type, const std::string& image, const std::string& folder) {
  host::drives[upper(letter)] = host::drive{type, image, folder, {}, {}};
}

void fail_sectors(char letter, std::uint32_t first, std::uint32_t count, int times) {
  host::drives[upper(letter)].failing.push_back({first, count, times});
}

void change_sectors(char letter, std::uint32_t first, std::uint32_t count, int from_read,
                    bool same) {
  host::drive& d = host::drives[upper(letter)];
  for (std::uint32_t s = first; s < first + count; ++s) d.changing[s] = {from_read, same, 0, false};
}

void fail_sectors_from(char letter, std::uint32_t first, std::uint32_t count, int from_read) {
  host::drive& d = host::drives[upper(letter)];
  for (std::uint32_t s = first; s < first + count; ++s) d.changing[s] = {from_read, false, 0, true};
}

void set_file_identity(char letter, DWORD volume_serial, std::uint64_t file_index) {
  host::drive& d = host::drives[upper(letter)];
  d.identity_set = true;
  d.volume_serial = volume_serial;
  d.file_index = file_index;
}

void set_volume(char letter, const std::string& fs_name, DWORD sectors_per_cluster,
                DWORD bytes_per_sector, DWORD free_clusters) {
  host::volumes[upper(letter)] =
      host::volume{fs_name, sectors_per_cluster, bytes_per_sector, free_clusters, false};
}

void fail_volume_queries(char letter) { host::volumes[upper(letter)].fails = true; }

void set_current_directory(const std::string& path) { host::current_directory = path; }

device_counts device_counts_now() {
  return {host::device_seeks, host::device_last_seek,
          static_cast<unsigned>(host::device_read_log.size()), host::device_last_read,
          host::device_last_read_bytes};
}

std::vector<device_read> device_reads_made() { return host::device_read_log; }

std::vector<rename_made> renames_made() { return host::rename_log; }

void clear_device_counts() {
  host::device_read_log.clear();
  host::rename_log.clear();
  host::device_seeks = 0;
  host::device_last_seek = 0;
  host::device_last_read = 0;
  host::device_last_read_bytes = 0;
}

void fail_seeks(int n) { host::failing_seeks = n; }

void fail_reads(int n) { host::failing_reads = n; }

void limit_writes(const std::vector<DWORD>& delivered) {
  host::short_writes.assign(delivered.begin(), delivered.end());
}

std::vector<std::string> file_events() { return host::file_events; }

void clear_file_events() { host::file_events.clear(); }

}  // namespace host_test
