// The host layer's shared state: drives, volumes, the current directory,
// the last error, the device counts and faults, the keyboard queue and the
// control handlers, the manual clock and the missing hash provider, with the
// path helpers that read the drives.
#include "host_state.h"

#include <cctype>

namespace host {

std::map<char, drive> drives;
std::map<char, volume> volumes;
std::string current_directory = "C:\\";
DWORD last_error = NO_ERROR;
unsigned device_seeks = 0;
std::uint64_t device_last_seek = 0;
std::uint64_t device_last_read = 0;
DWORD device_last_read_bytes = 0;
std::vector<host_test::device_read> device_read_log;
std::vector<host_test::rename_made> rename_log;
int failing_seeks = 0;
int failing_reads = 0;
std::deque<DWORD> short_writes;
std::vector<std::string> file_events;
std::deque<key_event> keys;
unsigned keys_read = 0;
std::function<void()> on_key_wait;

void key_wait_begins() {
  std::function<void()> action;
  action.swap(on_key_wait);
  if (action) action();
}
std::vector<PHANDLER_ROUTINE> control_handlers;
unsigned events_unhandled = 0;
unsigned reads_before_event = 0;
DWORD event_on_read = 0;
bool manual_clock = false;
long manual_now = 0;
long manual_read_ms = 0;
bool crypt_provider_missing = false;

char path_drive(const char* path) {
  if (path[0] != '\0' && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return 0;
}

std::string host_path(const char* path) {
  std::string out;
  char letter = path_drive(path);
  if (letter != 0) {
    auto it = drives.find(letter);
    if (it != drives.end() && !it->second.folder.empty()) {
      out = it->second.folder;
      path += 2;
      while (*path == '\\' || *path == '/') ++path;
      out += '/';
    }
  }
  for (; *path != '\0'; ++path) out += (*path == '\\') ? '/' : *path;
  return out;
}

}  // namespace host
