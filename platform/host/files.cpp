// Host face of the Win32 file services and the runtime's low-level files.
#include "host_state.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>

using namespace host;

namespace {

constexpr std::uint64_t sector_bytes = 2048;

// The status of the file that a handle reads; false, with
// ERROR_INVALID_HANDLE, for a handle without one.
bool status_of(HANDLE h, struct stat& st) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->fd < 0 || fstat(obj->fd, &st) != 0) {
    last_error = ERROR_INVALID_HANDLE;
    return false;
  }
  return true;
}

// "//./X:" or "\\.\X:" names the raw volume device of drive X.
char device_letter(const char* name) {
  bool slashes = (name[0] == '/' || name[0] == '\\') && (name[1] == '/' || name[1] == '\\') &&
                 name[2] == '.' && (name[3] == '/' || name[3] == '\\');
  if (!slashes || std::strlen(name) != 6 || name[5] != ':') return 0;
  return path_drive(name + 4);
}

HANDLE fail(DWORD error) {
  last_error = error;
  return INVALID_HANDLE_VALUE;
}

HANDLE open_device(char letter) {
  auto it = drives.find(letter);
  if (it == drives.end()) return fail(ERROR_FILE_NOT_FOUND);
  int fd = -1;
  if (!it->second.image.empty()) {
    struct stat st {};
    if (stat(it->second.image.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return fail(ERROR_ACCESS_DENIED);
    fd = open(it->second.image.c_str(), O_RDONLY);  // a missing image reads as an empty drive
  }
  auto* obj = new_handle(handle_kind::device);
  obj->fd = fd;
  obj->drive = letter;
  last_error = NO_ERROR;
  return obj;
}

// A read fails when it touches a failing range that has reads left to fail;
// each such range spends one of them.
bool touches_failing(char letter, std::uint64_t position, DWORD count) {
  drive& d = drives[letter];
  std::uint64_t first = position / sector_bytes;
  std::uint64_t last = (position + count - 1) / sector_bytes;
  bool fails = false;
  for (sector_range& r : d.failing) {
    std::uint64_t r_last = std::uint64_t{r.first} + r.count - 1;
    if (r.count == 0 || r.times == 0 || first > r_last || r.first > last) continue;
    if (r.times > 0) --r.times;
    fails = true;
  }
  return fails;
}

// Counts the read for each sector of it that reads otherwise from a given
// read on; true when one of them fails from now on.
bool count_rereads(char letter, std::uint64_t position, DWORD count) {
  drive& d = drives[letter];
  bool fails = false;
  for (std::uint64_t at = 0; at < count && !d.changing.empty(); at += sector_bytes) {
    auto it = d.changing.find(static_cast<std::uint32_t>((position + at) / sector_bytes));
    if (it == d.changing.end()) continue;
    changing_sector& c = it->second;
    if (++c.reads >= c.from_read && c.fails) fails = true;
  }
  return fails;
}

// The sectors of a read that read otherwise by now get their bytes turned.
void change_on_reread(char letter, std::uint64_t position, unsigned char* buffer, ssize_t got) {
  drive& d = drives[letter];
  if (d.changing.empty()) return;
  for (std::uint64_t at = 0; at + sector_bytes <= static_cast<std::uint64_t>(got);
       at += sector_bytes) {
    auto it = d.changing.find(static_cast<std::uint32_t>((position + at) / sector_bytes));
    if (it == d.changing.end()) continue;
    const changing_sector& c = it->second;
    if (c.reads < c.from_read) continue;
    auto mark = static_cast<unsigned char>(c.same ? 0xA5 : 0xA5 + c.reads);
    for (std::uint64_t i = 0; i < sector_bytes; ++i) buffer[at + i] ^= mark;
  }
}

// Reads count bytes of the device at its position into buffer.
BOOL read_device_bytes(handle_object* obj, void* buffer, DWORD count, DWORD* done) {
  if (reads_before_event > 0 && --reads_before_event == 0) deliver_console_event(event_on_read);
  device_last_read = obj->position;
  device_last_read_bytes = count;
  *done = 0;
  // Raw volume devices transfer whole sectors at whole-sector positions.
  if (count % sector_bytes != 0 || obj->position % sector_bytes != 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (count == 0) return TRUE;
  device_answers& answers = drives[obj->drive].answers;
  if (answers.reads_until_gone >= 0 && answers.reads_until_gone-- == 0) answers.gone = true;
  if (answers.gone) {
    last_error = ERROR_NOT_READY;
    return FALSE;
  }
  bool reread_fails = count_rereads(obj->drive, obj->position, count);
  if (failing_reads > 0 || touches_failing(obj->drive, obj->position, count) || reread_fails) {
    if (failing_reads > 0) --failing_reads;
    last_error = ERROR_NOT_READY;
    return FALSE;
  }
  if (obj->fd < 0) return TRUE;
  ssize_t got = pread(obj->fd, buffer, count, static_cast<off_t>(obj->position));
  if (got < 0) {
    last_error = ERROR_NOT_READY;
    return FALSE;
  }
  change_on_reread(obj->drive, obj->position, static_cast<unsigned char*>(buffer), got);
  *done = static_cast<DWORD>(got);
  obj->position += static_cast<std::uint64_t>(got);
  return TRUE;
}

BOOL read_device(handle_object* obj, void* buffer, DWORD count, DWORD* done) {
  std::uint64_t position = obj->position;
  BOOL read = read_device_bytes(obj, buffer, count, done);
  device_read_log.push_back({static_cast<std::uint32_t>(position / sector_bytes),
                             count / static_cast<DWORD>(sector_bytes), read && *done == count});
  return read;
}

}  // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition, DWORD,
                   HANDLE) {
  if (std::strcmp(name, "CONOUT$") == 0) return open_console();
  if (std::strcmp(name, "CONIN$") == 0) return open_console_input();
  if (char letter = device_letter(name)) return open_device(letter);

  std::string path = host_path(name);
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  int flags = 0;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    flags = O_RDWR;
  else if (access & GENERIC_WRITE)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
  if (disposition == OPEN_ALWAYS) flags |= O_CREAT;
  int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  auto* obj = new_handle(handle_kind::file);
  obj->fd = fd;
  obj->name = name;
  obj->drive = path_drive(name);
  last_error = NO_ERROR;
  return obj;
}

BOOL ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* done, void*) {
  handle_object* obj = object_of(h);
  *done = 0;
  if (obj == nullptr || obj->kind == handle_kind::console || obj->kind == handle_kind::find) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (manual_clock) manual_now += manual_read_ms;
  if (obj->kind == handle_kind::device) return read_device(obj, buffer, count, done);
  ssize_t got = read(obj->fd, buffer, count);
  if (got < 0) {
    last_error = ERROR_ACCESS_DENIED;
    return FALSE;
  }
  *done = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* done, void*) {
  handle_object* obj = object_of(h);
  *done = 0;
  if (obj == nullptr || obj->kind != handle_kind::file) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  DWORD wanted = count;
  if (!short_writes.empty()) {
    wanted = std::min(count, short_writes.front());
    short_writes.pop_front();
  }
  ssize_t put = wanted == 0 ? 0 : write(obj->fd, buffer, wanted);
  if (put < 0) put = 0;
  *done = static_cast<DWORD>(put);
  if (*done != count) {
    last_error = ERROR_DISK_FULL;
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG low, LONG* high, DWORD method) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->kind == handle_kind::console || obj->kind == handle_kind::find) {
    last_error = ERROR_INVALID_HANDLE;
    return INVALID_SET_FILE_POINTER;
  }
  if (failing_seeks > 0) {
    --failing_seeks;
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t distance = high ? static_cast<std::int64_t>(
                                     (static_cast<std::uint64_t>(static_cast<DWORD>(*high)) << 32) |
                                     static_cast<DWORD>(low))
                               : std::int64_t{low};
  std::int64_t base = 0;
  if (obj->kind == handle_kind::device) {
    if (method == FILE_CURRENT) base = static_cast<std::int64_t>(obj->position);
    if (method == FILE_END) {
      struct stat st {};
      base = (obj->fd >= 0 && fstat(obj->fd, &st) == 0) ? st.st_size : 0;
    }
  } else {
    if (method == FILE_CURRENT) base = lseek(obj->fd, 0, SEEK_CUR);
    if (method == FILE_END) base = lseek(obj->fd, 0, SEEK_END);
  }
  std::int64_t target = base + distance;
  if (target < 0) {
    last_error = ERROR_NEGATIVE_SEEK;
    return INVALID_SET_FILE_POINTER;
  }
  if (obj->kind == handle_kind::device) {
    ++device_seeks;
    device_last_seek = static_cast<std::uint64_t>(target);
    obj->position = static_cast<std::uint64_t>(target);
  } else if (lseek(obj->fd, target, SEEK_SET) < 0) {
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  if (high) *high = static_cast<LONG>(static_cast<std::uint64_t>(target) >> 32);
  last_error = NO_ERROR;
  return static_cast<DWORD>(static_cast<std::uint64_t>(target) & 0xFFFFFFFFu);
}

DWORD GetFileSize(HANDLE h, DWORD* high) {
  struct stat st {};
  if (!status_of(h, st)) return INVALID_FILE_SIZE;
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (high) *high = static_cast<DWORD>(size >> 32);
  last_error = NO_ERROR;
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL SetFileTime(HANDLE h, const FILETIME*, const FILETIME*, const FILETIME* write_time) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->kind != handle_kind::file) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (write_time == nullptr) return TRUE;
  std::uint64_t ticks =
      (std::uint64_t{write_time->dwHighDateTime} << 32) | write_time->dwLowDateTime;
  if (ticks == 0) return TRUE;  // a zero time leaves the file's time as it is
  // FILETIME counts 100 ns from 1601; the Unix epoch is 11,644,473,600 s later.
  constexpr std::uint64_t epoch_ticks = 116444736000000000ull;
  std::int64_t since_epoch = static_cast<std::int64_t>(ticks - epoch_ticks);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(since_epoch / 10000000);
  times[1].tv_nsec = static_cast<long>(since_epoch % 10000000) * 100;
  if (since_epoch < 0 && times[1].tv_nsec != 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1000000000;
  }
  return futimens(obj->fd, times) == 0 ? TRUE : FALSE;
}

BOOL SetEndOfFile(HANDLE h) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->kind != handle_kind::file) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  off_t here = lseek(obj->fd, 0, SEEK_CUR);
  return here >= 0 && ftruncate(obj->fd, here) == 0 ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE h) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->kind != handle_kind::file) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (fsync(obj->fd) != 0) return FALSE;
  file_events.push_back("flush " + obj->name);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (unlink(host_path(name).c_str()) != 0) {
    last_error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return FALSE;
  }
  last_error = NO_ERROR;
  return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  std::string source = host_path(from);
  std::string target = host_path(to);
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && access(target.c_str(), F_OK) == 0) {
    last_error = ERROR_ALREADY_EXISTS;
    return FALSE;
  }
  if (rename(source.c_str(), target.c_str()) != 0) {
    last_error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    return FALSE;
  }
  file_events.push_back(std::string("move ") + from + " " + to);
  rename_log.push_back({to, device_read_log.size()});
  last_error = NO_ERROR;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  struct stat st {};
  if (!status_of(h, st)) return FALSE;
  handle_object* obj = object_of(h);
  std::memset(info, 0, sizeof *info);
  auto size = static_cast<std::uint64_t>(st.st_size);
  auto index = static_cast<std::uint64_t>(st.st_ino);
  info->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  info->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info->nFileSizeLow = static_cast<DWORD>(size);
  info->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info->nFileIndexLow = static_cast<DWORD>(index);
  auto it = drives.find(obj->drive);
  if (it != drives.end() && it->second.identity_set) {
    info->dwVolumeSerialNumber = it->second.volume_serial;
    info->nFileIndexHigh = static_cast<DWORD>(it->second.file_index >> 32);
    info->nFileIndexLow = static_cast<DWORD>(it->second.file_index);
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  handle_object* obj = object_of(h);
  if (obj == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (obj->kind == handle_kind::console) {
    close_console(obj);
    return TRUE;
  }
  if (obj->fd >= 0) close(obj->fd);
  delete obj;
  return TRUE;
}

DWORD GetLastError() { return last_error; }

int _access(const char* name, int mode) {
  int how = F_OK;
  if (mode & 2) how |= W_OK;
  if (mode & 4) how |= R_OK;
  return access(host_path(name).c_str(), how);
}

int _open(const char* name, int flags, ...) {
  unsigned mode = 0;
  if (flags & O_CREAT) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  return open(host_path(name).c_str(), flags, mode & 0666);
}

int _write(int fd, const void* buffer, unsigned int count) {
  unsigned int wanted = count;
  if (!short_writes.empty()) {
    wanted = std::min<unsigned int>(count, short_writes.front());
    short_writes.pop_front();
  }
  return static_cast<int>(write(fd, buffer, wanted));
}

int _close(int fd) { return close(fd); }
