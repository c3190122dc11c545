// Host face of the device questions: the length and the table of contents
// of a raw volume device's disc, and the size of a file or device.
#include "host_state.h"

#include <sys/stat.h>
#include <cstring>

using namespace host;

namespace {

BOOL fail(DWORD error) {
  last_error = error;
  return FALSE;
}

// A sector number as the minute, second and frame of a CD address, which
// counts 150 frames before sector 0.
void put_address(TRACK_DATA& entry, std::uint32_t sector) {
  std::uint32_t frames = sector + 150;
  entry.Address[0] = 0;
  entry.Address[1] = static_cast<UCHAR>(frames / (60 * 75));
  entry.Address[2] = static_cast<UCHAR>(frames / 75 % 60);
  entry.Address[3] = static_cast<UCHAR>(frames % 75);
}

BOOL answer_length(const device_answers& answers, void* out, DWORD out_size, DWORD* returned) {
  if (!answers.length_set) return fail(ERROR_NOT_SUPPORTED);
  if (out_size < sizeof(GET_LENGTH_INFORMATION)) return fail(ERROR_INSUFFICIENT_BUFFER);
  GET_LENGTH_INFORMATION info{};
  info.Length.QuadPart = static_cast<std::int64_t>(answers.length_bytes);
  std::memcpy(out, &info, sizeof info);
  *returned = sizeof info;
  return TRUE;
}

BOOL answer_toc(const device_answers& answers, void* out, DWORD out_size, DWORD* returned) {
  if (!answers.toc_set) return fail(ERROR_NOT_SUPPORTED);
  if (out_size < sizeof(CDROM_TOC)) return fail(ERROR_INSUFFICIENT_BUFFER);
  CDROM_TOC toc{};
  std::size_t count = answers.tracks.size();
  toc.FirstTrack = 1;
  toc.LastTrack = static_cast<UCHAR>(count);
  for (std::size_t i = 0; i <= count; ++i) {
    TRACK_DATA& entry = toc.TrackData[i];
    bool lead_out = i == count;
    entry.Control =
        lead_out ? (count ? answers.tracks[count - 1].control : 0) : answers.tracks[i].control;
    entry.Adr = 1;
    entry.TrackNumber = lead_out ? 0xAA : static_cast<UCHAR>(i + 1);
    put_address(entry, lead_out ? answers.lead_out : answers.tracks[i].start);
  }
  std::size_t length = 2 + (count + 1) * sizeof(TRACK_DATA);
  toc.Length[0] = static_cast<UCHAR>(length >> 8);
  toc.Length[1] = static_cast<UCHAR>(length);
  std::memcpy(out, &toc, sizeof toc);
  *returned = sizeof toc;
  return TRUE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE h, DWORD code, void*, DWORD, void* out, DWORD out_size, DWORD* returned,
                     void*) {
  handle_object* obj = object_of(h);
  if (returned) *returned = 0;
  if (obj == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (obj->kind != handle_kind::device) return fail(ERROR_INVALID_FUNCTION);
  const device_answers& answers = drives[obj->drive].answers;
  DWORD ignored = 0;
  if (returned == nullptr) returned = &ignored;
  if (code == IOCTL_DISK_GET_LENGTH_INFO) return answer_length(answers, out, out_size, returned);
  if (code == IOCTL_CDROM_READ_TOC) return answer_toc(answers, out, out_size, returned);
  return fail(ERROR_INVALID_FUNCTION);
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  handle_object* obj = object_of(h);
  if (obj == nullptr || obj->kind == handle_kind::console || obj->kind == handle_kind::find)
    return fail(ERROR_INVALID_HANDLE);
  if (obj->kind == handle_kind::device && drives[obj->drive].answers.file_size_fails)
    return fail(ERROR_INVALID_FUNCTION);
  struct stat st {};
  // A device without a backing file is an empty drive: length 0.
  size->QuadPart = (obj->fd >= 0 && fstat(obj->fd, &st) == 0) ? st.st_size : 0;
  last_error = NO_ERROR;
  return TRUE;
}
