// Test controls of the device questions: what a drive's raw volume device
// answers about its disc's length, table of contents and presence. reset_drives
// forgets them; a drive that was not set up fails both questions with
// ERROR_NOT_SUPPORTED, as Wine's file-backed drives do.
#pragma once

#include "platform.h"

#include <cstdint>
#include <vector>

namespace host_test {

// IOCTL_DISK_GET_LENGTH_INFO answers with this many bytes.
void set_disc_length(char letter, std::uint64_t bytes);

// A track of a table of contents: control 4 for data, 0 for audio.
struct toc_track {
  UCHAR control;
  std::uint32_t start;
};
constexpr UCHAR data_track = 4;
constexpr UCHAR audio_track = 0;

// IOCTL_CDROM_READ_TOC answers with these tracks (numbered from 1) and the
// lead-out at lead_out.
void set_toc(char letter, const std::vector<toc_track>& tracks, std::uint32_t lead_out);

// The answers of set_toc (READ_TOC and READ_TOC_EX's format TOC) stop
// before the lead-out: their length counts only the tracks' entries.
void cut_toc_before_lead_out(char letter);

// GetFileSizeEx on the drive's raw volume device fails.
void fail_file_size(char letter);

// IOCTL_CDROM_READ_TOC_EX answers as well: format TOC with the tracks of
// set_toc (in LBA form when Msf is 0), format FULL_TOC with an A2 point per
// session at these lead-outs (none: FULL_TOC fails).
void answer_toc_ex(char letter, const std::vector<std::uint32_t>& session_lead_outs = {});

// IOCTL_STORAGE_CHECK_VERIFY2 succeeds: the drive says its disc is there.
void answer_drive_status(char letter);
// The disc is taken out after this many more reads of the raw volume
// device: from then on every read, and CHECK_VERIFY2, fail with
// ERROR_NOT_READY. -1 puts it back.
void take_disc_out_after(char letter, int reads);

// How often FSCTL_ALLOW_EXTENDED_DASD_IO was asked of the drive's device.
unsigned extended_reads_asked(char letter);

}  // namespace host_test
