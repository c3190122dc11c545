// Host face of the device questions: the length, the table of contents
// (plain, LBA and full) and the presence of a raw volume device's disc, the
// extended reads, and the size of a file or device.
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

void put_lba(TRACK_DATA& entry, std::uint32_t sector) {
  for (int i = 0; i < 4; ++i) entry.Address[i] = static_cast<UCHAR>(sector >> (24 - 8 * i));
}

BOOL answer_toc(const device_answers& answers, void* out, DWORD out_size, DWORD* returned,
                bool lba = false) {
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
    std::uint32_t sector = lead_out ? answers.lead_out : answers.tracks[i].start;
    if (lba)
      put_lba(entry, sector);
    else
      put_address(entry, sector);
  }
  std::size_t entries = answers.toc_cut ? count : count + 1;
  std::size_t length = 2 + entries * sizeof(TRACK_DATA);
  toc.Length[0] = static_cast<UCHAR>(length >> 8);
  toc.Length[1] = static_cast<UCHAR>(length);
  std::memcpy(out, &toc, sizeof toc);
  *returned = sizeof toc;
  return TRUE;
}

// The full table of contents: one A2 descriptor per session, its lead-out
// as minute, second and frame.
BOOL answer_full_toc(const device_answers& answers, void* out, DWORD out_size, DWORD* returned) {
  if (answers.session_lead_outs.empty()) return fail(ERROR_NOT_SUPPORTED);
  std::size_t bytes = 4 + 11 * answers.session_lead_outs.size();
  if (out_size < bytes) return fail(ERROR_INSUFFICIENT_BUFFER);
  auto* p = static_cast<unsigned char*>(out);
  std::memset(p, 0, bytes);
  p[0] = static_cast<UCHAR>((bytes - 2) >> 8);
  p[1] = static_cast<UCHAR>(bytes - 2);
  p[2] = 1;
  p[3] = static_cast<UCHAR>(answers.session_lead_outs.size());
  for (std::size_t i = 0; i < answers.session_lead_outs.size(); ++i) {
    unsigned char* block = p + 4 + 11 * i;
    block[0] = static_cast<UCHAR>(i + 1);
    block[1] = 0x14;
    block[3] = 0xA2;
    TRACK_DATA entry{};
    put_address(entry, answers.session_lead_outs[i]);
    std::memcpy(block + 8, entry.Address + 1, 3);
  }
  *returned = static_cast<DWORD>(bytes);
  return TRUE;
}

BOOL answer_toc_ex(const device_answers& answers, const void* in, DWORD in_size, void* out,
                   DWORD out_size, DWORD* returned) {
  if (!answers.toc_ex) return fail(ERROR_NOT_SUPPORTED);
  if (in == nullptr || in_size < sizeof(CDROM_READ_TOC_EX)) return fail(ERROR_INVALID_PARAMETER);
  CDROM_READ_TOC_EX ask;
  std::memcpy(&ask, in, sizeof ask);
  if (ask.Format == CDROM_READ_TOC_EX_FORMAT_FULL_TOC)
    return answer_full_toc(answers, out, out_size, returned);
  if (ask.Format != CDROM_READ_TOC_EX_FORMAT_TOC) return fail(ERROR_INVALID_PARAMETER);
  return answer_toc(answers, out, out_size, returned, ask.Msf == 0);
}

BOOL answer_status(const device_answers& answers) {
  if (answers.gone) return fail(ERROR_NOT_READY);
  if (!answers.status_set) return fail(ERROR_NOT_SUPPORTED);
  return TRUE;
}

}  // namespace

BOOL DeviceIoControl(HANDLE h, DWORD code, void* in, DWORD in_size, void* out, DWORD out_size,
                     DWORD* returned, void*) {
  handle_object* obj = object_of(h);
  if (returned) *returned = 0;
  if (obj == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (obj->kind != handle_kind::device) return fail(ERROR_INVALID_FUNCTION);
  device_answers& answers = drives[obj->drive].answers;
  DWORD ignored = 0;
  if (returned == nullptr) returned = &ignored;
  if (code == IOCTL_DISK_GET_LENGTH_INFO) return answer_length(answers, out, out_size, returned);
  if (code == IOCTL_CDROM_READ_TOC) return answer_toc(answers, out, out_size, returned);
  if (code == IOCTL_CDROM_READ_TOC_EX)
    return answer_toc_ex(answers, in, in_size, out, out_size, returned);
  if (code == IOCTL_STORAGE_CHECK_VERIFY2) return answer_status(answers);
  if (code == FSCTL_ALLOW_EXTENDED_DASD_IO) {
    ++answers.extended_asked;
    return fail(ERROR_NOT_SUPPORTED);
  }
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
