// Byte builders for discs with an El Torito boot record, and a runner that
// captures what tarbok prints, on the shared test support.
#pragma once

#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"
#include "platform/host/test_drives.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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
  std::string write(const std::string& path) const { return test_support::write_file(path, bytes); }

  std::uint32_t entry_rba = 20;
};

using test_support::file_bytes;
using test_support::run_result;

// Runs tarbok with the arguments; args must outlive any look at the run
// state that points into them.
inline run_result run(std::vector<std::string>& args) {
  test_support::argument_vector argv("tarbok", args);
  run_result r = test_support::capture([&] { return tarbok_run(argv.argc(), argv.argv()); });
  // Error paths leave the source open for the end of the process.
  if (disc_handle != INVALID_HANDLE_VALUE) CloseHandle(disc_handle);
  disc_handle = INVALID_HANDLE_VALUE;
  return r;
}

// Each test works in a folder of its own, reached as drive T.
class tarbok_case : public test_support::folder_test {
 protected:
  void SetUp() override {
    folder_test::SetUp();
    if (HasFatalFailure()) return;
    map_as_drive('T');
    dir = folder_.string() + "/";
  }
  std::string dir;
};

}  // namespace tarbok_test
