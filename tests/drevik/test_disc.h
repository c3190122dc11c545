// Test support: disc images built byte by byte in a private folder, and a
// host set-up with those images as CD-ROM drives.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "disc_access/disc_access.h"
#include "platform/host/test_drives.h"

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

// A fresh folder per test, made the current directory; drive C: leads to it.
class disc_test : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("drevik-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    host_test::reset_drives();
  }
  void TearDown() override {
    if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
    disc_handle = INVALID_HANDLE_VALUE;
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  std::string write_file(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::ofstream(folder_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return (folder_ / name).string();
  }

  // Drive `letter` as a CD-ROM drive holding the given image.
  void insert_disc(char letter, const std::vector<unsigned char>& bytes) {
    std::string image = write_file(std::string("disc-") + letter + ".iso", bytes);
    host_test::add_drive(letter, DRIVE_CDROM, image);
  }

  std::filesystem::path folder_;

 private:
  std::filesystem::path previous_;
};

// argv for a run: {"drevik", args...}.
struct command_line {
  explicit command_line(std::vector<std::string> args) : strings(std::move(args)) {
    strings.insert(strings.begin(), "drevik");
    for (std::string& s : strings) pointers.push_back(s.data());
  }
  int argc() { return static_cast<int>(pointers.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

}  // namespace test_disc
