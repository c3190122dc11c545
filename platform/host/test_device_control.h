// Test controls of the device questions: what a drive's raw volume device
// answers about its disc's length and table of contents. reset_drives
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

// GetFileSizeEx on the drive's raw volume device fails.
void fail_file_size(char letter);

}  // namespace host_test
