// Disc images built byte by byte, and a test folder with those images as
// CD-ROM drives.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "disc_access/disc_access.h"
#include "imager/command_line.h"
#include "imager/console/console.h"
#include "imager/driver.h"
#include "imager/piece_writer.h"
#include "imager/rescue.h"
#include "imager/run_state.h"
#include "imager/verify.h"
#include "platform/host/test_clock.h"
#include "platform/host/test_console.h"
#include "platform/host/test_drives.h"
#include "platform/host/test_keyboard.h"
#include "tests/support/test_support.h"

namespace test_disc {

// The transfer buffer the drivers allocate, for tests that read without a run.
inline void ensure_sector_buf() {
  if (sector_buf == nullptr)
    sector_buf = static_cast<unsigned char*>(std::malloc(sector_buf_bytes));
}

// Sector n filled with a pattern that names it, so that a misplaced read shows.
inline std::vector<unsigned char> patterned(std::uint32_t sectors) {
  std::vector<unsigned char> bytes(std::size_t{sectors} * 2048);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>((i / 2048) * 7 + i % 251);
  return bytes;
}

// Sectors first .. first + count - 1 of a disc's or an image's bytes.
inline std::vector<unsigned char> sectors_of(const std::vector<unsigned char>& bytes,
                                             std::uint32_t first, std::uint32_t count) {
  return {bytes.begin() + std::ptrdiff_t{first} * 2048,
          bytes.begin() + std::ptrdiff_t{first + count} * 2048};
}

// The bytes with zeros in the runs of sectors from .. to - 1.
inline std::vector<unsigned char> with_zeros(
    std::vector<unsigned char> bytes,
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs) {
  for (auto [from, to] : runs)
    std::fill(bytes.begin() + std::ptrdiff_t{from} * 2048,
              bytes.begin() + std::ptrdiff_t{to} * 2048, 0);
  return bytes;
}

struct descriptor {
  bool high_sierra = false;
  std::string label = "TESTDISC";
  std::uint32_t space_size = 20;
  std::string created = "1998010203040500";
  std::string modified = "1999030308154000";
  unsigned char gmt_offset = 40;  // ISO 9660 only: ten hours east
};

// An image of `sectors` patterned sectors with the descriptor in sector 16.
inline std::vector<unsigned char> image_with(const descriptor& d, std::uint32_t sectors = 20) {
  std::vector<unsigned char> bytes = patterned(sectors);
  unsigned char* s = bytes.data() + 16 * 2048;
  std::memset(s, 0, 2048);
  std::size_t shift = d.high_sierra ? 8 : 0;
  s[shift] = 1;
  std::memcpy(s + shift + 1, d.high_sierra ? "CDROM" : "CD001", 5);
  std::memset(s + 40 + shift, ' ', 32);
  std::memcpy(s + 40 + shift, d.label.data(), std::min<std::size_t>(d.label.size(), 32));
  for (int i = 0; i < 4; ++i) {
    s[80 + shift + i] = static_cast<unsigned char>(d.space_size >> (8 * i));
    s[87 + shift - i] = static_cast<unsigned char>(d.space_size >> (8 * i));
  }
  std::size_t created_at = d.high_sierra ? 790 : 813;
  std::size_t modified_at = d.high_sierra ? 806 : 830;
  std::memcpy(s + created_at, d.created.data(), 16);
  std::memcpy(s + modified_at, d.modified.data(), 16);
  if (!d.high_sierra) {
    s[created_at + 16] = d.gmt_offset;
    s[modified_at + 16] = d.gmt_offset;
  }
  return bytes;
}

// The keyboard is asked at most every 0.1 s during a copy: reads that take
// 0.1 s each have it asked after every chunk, from the first on.
inline void poll_after_every_chunk() {
  host_test::set_clock(0);
  host_test::clock_per_read(100);
  catch_interrupts();
}

// A test that sets run state: it starts from none and leaves none behind,
// whatever order the tests run in.
class run_state_test : public testing::Test {
 protected:
  void SetUp() override { reset_run_state(); }
  void TearDown() override { reset_run_state(); }
};

// A test in a folder of its own (the current directory, reached as C:),
// which starts from no run state and leaves none behind.
class disc_test : public test_support::folder_test {
 protected:
  void SetUp() override {
    folder_test::SetUp();
    reset_run_state();
  }
  void TearDown() override {
    host_test::real_clock();
    reset_run_state();
    folder_test::TearDown();
  }
  // Drive `letter` as a CD-ROM drive holding the given image.
  void insert_disc(char letter, const std::vector<unsigned char>& bytes) {
    std::string image = write_file(std::string("disc-") + letter + ".iso", bytes);
    host_test::add_drive(letter, DRIVE_CDROM, image);
  }
};

// 3 March 1999 08:15:40 UTC as a FILETIME, and as Unix seconds.
constexpr std::uint64_t stamp = 125649225400000000ull;
constexpr std::int64_t stamp_unix = 920448940;

// A test of write_piece: a patterned disc of 100 sectors in drive E, open as
// the source, to be written whole as DISC.ISO stamped with `stamp`.
class piece_test : public disc_test {
 protected:
  void SetUp() override {
    disc_test::SetUp();
    host_test::reset_keyboard();
    ensure_sector_buf();
    use_disc(patterned(100));
    std::strcpy(image_name, "DISC.ISO");
    split_mode = false;
    piece_letter = nullptr;
    volume_time = FILETIME{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)};
  }
  void TearDown() override {
    host_test::reset_keyboard();
    disc_test::TearDown();
  }
  // The disc in drive E, opened as the source and imaged whole.
  void use_disc(const std::vector<unsigned char>& bytes) {
    disc_ = bytes;
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    insert_disc('E', disc_);
    disc_handle = open_source("//./E:");
    drive_index = 'E' - 'A';
    total_sectors = static_cast<std::uint32_t>(disc_.size() / 2048);
    host_test::clear_device_counts();
  }
  // Runs write_piece; out and err receive the standard streams.
  int write(std::uint32_t start = 0) {
    auto r = test_support::capture([&] { return write_piece(start); });
    out = r.out;
    err = r.err;
    return r.status;
  }
  std::vector<unsigned char> image() { return test_support::file_bytes(folder_ / image_name); }
  std::vector<unsigned char> disc_sectors(std::uint32_t first, std::uint32_t count) {
    return sectors_of(disc_, first, count);
  }
  std::int64_t image_mtime() {
    struct stat st {};
    ::stat((folder_ / image_name).c_str(), &st);
    return st.st_mtime;
  }

  std::vector<unsigned char> disc_;
  std::string out, err;
};

// An 80 x 25 console model with light grey on black, opened by the console
// window layer.
inline void fresh_console() {
  host_test::reset_console(80, 25, 0, 0, 0x07);
  con_open();
}

// A test of the given fixture on a fresh console, and a fresh one again
// afterwards for the tests that follow.
template <class fixture>
class on_console : public fixture {
 protected:
  void SetUp() override {
    fixture::SetUp();
    fresh_console();
  }
  void TearDown() override {
    fresh_console();
    fixture::TearDown();
  }
  std::string row(int y) { return host_test::console_row_text(y).substr(0, 80); }
};

// argv for a run: {"drevik", args...}.
struct command_line {
  explicit command_line(std::vector<std::string> args)
      : strings(std::move(args)), vector("drevik", strings) {}
  command_line(const command_line&) = delete;
  command_line& operator=(const command_line&) = delete;
  int argc() const { return vector.argc(); }
  char** argv() { return vector.argv(); }
  std::vector<std::string> strings;
  test_support::argument_vector vector;
};

// The whole run of drevik with the arguments, the standard streams captured.
inline test_support::run_result run_drevik(std::vector<std::string> args) {
  command_line cl(std::move(args));
  return test_support::capture([&] { return drevik_run(cl.argc(), cl.argv()); });
}

// The run up to the letter place (settle_image), the standard streams
// captured. The run state may point into nothing of args afterwards.
inline test_support::captured<std::optional<exit_status>> settle(std::vector<std::string> args) {
  command_line cl(std::move(args));
  return test_support::capture([&] { return settle_image(cl.argc(), cl.argv()); });
}

}  // namespace test_disc
