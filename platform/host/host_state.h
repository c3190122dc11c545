// State shared by the host operations and their test controls (defined in
// host_state.cpp). Not for program code.
#pragma once

#include "platform.h"
#include "test_drives.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace host {

enum class handle_kind { file, device, console, console_input, find };

// Every HANDLE the host layer gives out points to one of these.
struct handle_object {
  handle_kind kind;
  int fd = -1;                 // file, device: host descriptor (-1 for a device without backing)
  std::string name;            // file: the name it was opened by
  char drive = 0;              // device: its letter; file: the drive its path named, or 0
  std::uint64_t position = 0;  // device: byte position of the next read
  std::vector<WIN32_FIND_DATAA> found;  // find: the matches still to hand out
  std::size_t next_found = 0;
};

inline handle_object* new_handle(handle_kind kind) {
  auto* h = new handle_object;
  h->kind = kind;
  return h;
}

// The object of a handle; nullptr for a null or invalid handle.
inline handle_object* object_of(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<handle_object*>(h);
}

struct sector_range {
  std::uint32_t first;
  std::uint32_t count;
  int times = -1;  // reads touching the range that still fail; -1 = every read
};

// A sector that reads otherwise from its from_read-th read on.
struct changing_sector {
  int from_read;
  bool same;   // the same other bytes each time
  int reads;   // reads so far
  bool fails;  // from then on it does not read at all
};

// A track of a disc's table of contents.
struct toc_entry {
  UCHAR control;  // 4 for a data track, 0 for audio
  std::uint32_t start;
};

// What a raw volume device answers about the disc's length and tracks.
struct device_answers {
  bool length_set = false;  // IOCTL_DISK_GET_LENGTH_INFO answers with length_bytes
  std::uint64_t length_bytes = 0;
  bool toc_set = false;  // IOCTL_CDROM_READ_TOC answers with tracks and lead_out
  std::vector<toc_entry> tracks;
  std::uint32_t lead_out = 0;
  bool toc_cut = false;          // the answer's length ends before the lead-out's entry
  bool file_size_fails = false;  // GetFileSizeEx fails
  bool toc_ex = false;           // IOCTL_CDROM_READ_TOC_EX answers the tracks in LBA form
  std::vector<std::uint32_t> session_lead_outs;  // its FULL_TOC answers with these A2 points
  bool status_set = false;      // IOCTL_STORAGE_CHECK_VERIFY2 answers (else ERROR_NOT_SUPPORTED)
  int reads_until_gone = -1;    // device reads left before the disc is gone; -1: it stays
  bool gone = false;            // every read and CHECK_VERIFY2 fail with ERROR_NOT_READY
  unsigned extended_asked = 0;  // FSCTL_ALLOW_EXTENDED_DASD_IO calls
};

struct drive {
  UINT type = DRIVE_FIXED;
  std::string image;   // backing file of the raw volume device ("" = none)
  std::string folder;  // host folder that paths on this drive lead to ("" = none)
  std::vector<sector_range> failing;
  std::map<std::uint32_t, changing_sector> changing;  // by sector
  // What GetFileInformationByHandle reports for the drive's files instead of
  // the host's device and inode numbers, when set.
  bool identity_set = false;
  DWORD volume_serial = 0;
  std::uint64_t file_index = 0;
  device_answers answers{};
};

struct volume {
  std::string fs_name = "NTFS";
  DWORD sectors_per_cluster = 8;
  DWORD bytes_per_sector = 512;
  DWORD free_clusters = 1u << 30;
  bool fails = false;
};

extern std::map<char, drive> drives;    // by upper-case letter
extern std::map<char, volume> volumes;  // by upper-case letter
extern std::string current_directory;
extern DWORD last_error;

// Device reads and seeks, counted for the reader's tests.
extern unsigned device_seeks;
extern std::uint64_t device_last_seek;
extern std::uint64_t device_last_read;  // byte position of the last read
extern DWORD device_last_read_bytes;
extern std::vector<host_test::device_read> device_read_log;
extern std::vector<host_test::rename_made> rename_log;
extern int failing_seeks;  // the next this many SetFilePointer calls fail
extern int failing_reads;  // the next this many device reads fail

// Byte counts that the next WriteFile calls on files deliver instead of the
// whole request, one entry per call.
extern std::deque<DWORD> short_writes;

// FlushFileBuffers and MoveFileExA calls that succeeded, in order, as
// "flush NAME" and "move FROM TO" with the names the program gave.
extern std::vector<std::string> file_events;

// Keys and console control events the tests typed, in order (keyboard.cpp),
// and the codes read so far.
struct key_event {
  int code;
  int polls;        // _kbhit calls that see nothing before this entry is there
  bool when_asked;  // typed only once the program waits for a key
  bool control;     // a console control event (code is its type), not a key
};
extern std::deque<key_event> keys;
extern unsigned keys_read;
// Run once, as the program next waits for a key, and then dropped.
extern std::function<void()> on_key_wait;
// Runs on_key_wait, if any.
void key_wait_begins();
// The control handlers, the last one added asked first, and the events that
// none took (Windows would have ended the process).
extern std::vector<PHANDLER_ROUTINE> control_handlers;
extern unsigned events_unhandled;
// A control event delivered during a device read (files.cpp): the one that
// brings reads_before_event from 1 to 0.
extern unsigned reads_before_event;
extern DWORD event_on_read;

// Once a test sets the clock it stands at manual_now (clock.cpp).
extern bool manual_clock;
extern long manual_now;
// Each ReadFile of a drive or a file moves the manual clock on by this much
// (files.cpp).
extern long manual_read_ms;

// CryptAcquireContextA finds no provider (crypt.cpp).
extern bool crypt_provider_missing;

// The drive letter that a "X:..." path names, upper case, or 0.
char path_drive(const char* path);
// Host path for a Windows-style path: a drive's folder replaces "X:", and
// backslashes become slashes.
std::string host_path(const char* path);

// Keyboard model (keyboard.cpp).
HANDLE open_console_input();
// Runs the control handlers on an event.
void deliver_console_event(DWORD event);

// Console model (console.cpp).
HANDLE open_console();
void close_console(handle_object* h);

}  // namespace host
