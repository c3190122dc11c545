// Byte builders for discs with an El Torito boot record, and a runner that
// captures what tarbok prints.
#pragma once

#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"
#include "platform/host/test_drives.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarbok_test {

// The default entry of a boot catalog.
struct boot_entry {
  unsigned char platform = 0;
  std::string id = "";
  unsigned char indicator = 0x88;
  unsigned char media = 0;
  std::uint16_t segment = 0;
  unsigned char system = 0;
  std::uint16_t count = 4;
  std::uint32_t rba = 20;
};

inline void put16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// A disc image of whole sectors: a boot record at 17 naming the catalog at
// 19, and the catalog's default entry.
struct disc {
  std::vector<unsigned char> bytes;

  explicit disc(std::uint32_t sectors = 40) : bytes(std::size_t{sectors} * 2048) {
    unsigned char* br = sector(17);
    std::memcpy(br + 1,
                "CD001\x01"
                "EL TORITO SPECIFICATION",
                30);
    set_catalog(19);
  }
  unsigned char* sector(std::uint32_t n) { return bytes.data() + std::size_t{n} * 2048; }
  // Byte at an offset from the start of the image (the entry's load RBA).
  unsigned char* image(std::uint32_t offset = 0) { return sector(entry_rba) + offset; }

  void set_catalog(std::uint32_t at) { put32(sector(17) + 71, at); }

  void set_entry(const boot_entry& e, std::uint32_t at = 19) {
    unsigned char* c = sector(at);
    c[0] = 1;
    c[1] = e.platform;
    std::memcpy(c + 4, e.id.data(), e.id.size() < 24 ? e.id.size() : 24);
    c[30] = 0x55;
    c[31] = 0xAA;
    c[32] = e.indicator;
    c[33] = e.media;
    put16(c + 34, e.segment);
    c[36] = e.system;
    put16(c + 38, e.count);
    put32(c + 40, e.rba);
    entry_rba = e.rba;
  }

  // A FAT parameter block at p.
  static void set_bpb(unsigned char* p, std::uint32_t bytes_per_sector, std::uint32_t total16,
                      std::uint32_t total32) {
    put16(p + 11, bytes_per_sector);
    put16(p + 19, total16);
    put32(p + 32, total32);
  }

  // Fills the image region from byte offset on with a pattern that differs
  // from sector to sector.
  void pattern(std::uint32_t offset, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
      *image(offset + i) = static_cast<unsigned char>((i * 7 + i / 2048) & 0xFF);
  }

  // Writes the disc to path; returns path.
  std::string write(const std::string& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::uint32_t entry_rba = 20;
};

inline std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct run_result {
  int status;
  std::string out;
  std::string err;
};

// Runs tarbok with the arguments; args must outlive any look at the run
// state that points into them.
inline run_result run(std::vector<std::string>& args) {
  std::vector<char*> argv;
  static char program[] = "tarbok";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = tarbok_run(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  run_result r{status, testing::internal::GetCapturedStdout(),
               testing::internal::GetCapturedStderr()};
  // Error paths leave the source open for the end of the process.
  if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
  return r;
}

// Each test works in a folder of its own, reached as drive T, so that test
// processes running side by side do not share files.
class tarbok_case : public testing::Test {
 protected:
  void SetUp() override {
    host_test::reset_drives();
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = testing::TempDir() + "tarbok." + info->test_suite_name() + "." + info->name() + "/";
    mkdir(dir.c_str(), 0777);
    host_test::add_drive('T', DRIVE_FIXED, "", dir);
  }
  std::string dir;
};

}  // namespace tarbok_test
