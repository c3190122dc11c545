// Byte builders for discs with an El Torito boot record, and a runner that
// captures what tarbok prints, on the shared test support.
#pragma once

#include "boot_extractor/all_entries.h"
#include "boot_extractor/boot_image.h"
#include "boot_extractor/boot_list.h"
#include "boot_extractor/boot_report.h"
#include "boot_extractor/command_line.h"
#include "boot_extractor/disc_fields.h"
#include "boot_extractor/driver.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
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

  // A FAT file system of total16 sectors of 512 bytes at p: a sector to a
  // cluster, one reserved sector and two FATs.
  static void set_fat(unsigned char* p, std::uint32_t total16) {
    set_bpb(p, 512, total16, 0);
    p[13] = 1;
    put16(p + 14, 1);
    p[16] = 2;
  }

  // Fills the image region from byte offset on with a pattern that differs
  // from sector to sector.
  void pattern(std::uint32_t offset, std::uint32_t length) {
    for (std::uint32_t i = 0; i < length; ++i)
      *image(offset + i) = static_cast<unsigned char>((i * 7 + i / 2048) & 0xFF);
  }

  // A directory record of a file or directory named name (bytes as
  // recorded), with a Rock Ridge name when rr_name is given.
  static std::vector<unsigned char> dir_record(const std::string& name, std::uint32_t extent,
                                               std::uint32_t length, bool directory,
                                               const std::string& rr_name = "") {
    std::size_t size = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    if (!rr_name.empty()) size += 5 + rr_name.size();
    size += size % 2;
    std::vector<unsigned char> r(size);
    r[0] = static_cast<unsigned char>(size);
    put32(&r[2], extent);
    put32(&r[10], length);
    r[25] = directory ? 2 : 0;
    r[32] = static_cast<unsigned char>(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    if (!rr_name.empty()) {
      unsigned char* nm = &r[33 + name.size() + (name.size() % 2 == 0 ? 1 : 0)];
      nm[0] = 'N';
      nm[1] = 'M';
      nm[2] = static_cast<unsigned char>(5 + rr_name.size());
      nm[3] = 1;
      std::memcpy(nm + 5, rr_name.data(), rr_name.size());
    }
    return r;
  }

  // A directory at sector at of one sector: its own and its parent's
  // records, then the records given.
  void set_directory(std::uint32_t at, std::uint32_t parent,
                     const std::vector<std::vector<unsigned char>>& records) {
    unsigned char* p = sector(at);
    std::memset(p, 0, 2048);
    std::vector<std::vector<unsigned char>> all = {
        dir_record(std::string(1, '\0'), at, 2048, true),
        dir_record(std::string(1, '\1'), parent, 2048, true)};
    all.insert(all.end(), records.begin(), records.end());
    for (const std::vector<unsigned char>& r : all) {
      std::memcpy(p, r.data(), r.size());
      p += r.size();
    }
  }

  // A volume descriptor of type at sector (1 primary, 2 supplementary,
  // Joliet with joliet) whose root directory is the one-sector directory at
  // root.
  void set_descriptor(std::uint32_t at, unsigned char type, std::uint32_t root,
                      bool joliet = false) {
    unsigned char* d = sector(at);
    d[0] = type;
    std::memcpy(d + 1, "CD001\x01", 6);
    if (joliet) std::memcpy(d + 88, "%/E", 3);
    std::vector<unsigned char> r = dir_record(std::string(1, '\0'), root, 2048, true);
    std::memcpy(d + 156, r.data(), 34);
    put32(d + 80, static_cast<std::uint32_t>(bytes.size() / 2048));
  }

  // Writes the disc to path; returns path.
  std::string write(const std::string& path) const { return test_support::write_file(path, bytes); }

  std::uint32_t entry_rba = 20;
};

// One 32-byte catalog record after the validation and default entries.
using record = std::vector<unsigned char>;

inline record header(unsigned char kind, unsigned char platform, std::uint16_t entries,
                     const std::string& id = "") {
  record r(32);
  r[0] = kind;
  r[1] = platform;
  put16(&r[2], entries);
  std::memcpy(&r[4], id.data(), id.size() < 28 ? id.size() : 28);
  return r;
}

inline record section_entry(std::uint32_t rba, unsigned char media = 0, std::uint16_t count = 4,
                            unsigned char indicator = 0x88) {
  record r(32);
  r[0] = indicator;
  r[1] = media;
  put16(&r[6], count);
  put32(&r[8], rba);
  return r;
}

inline record extension(bool more) {
  record r(32);
  r[0] = 0x44;
  r[1] = more ? 0x20 : 0;
  r[2] = 'x';  // selection criteria
  return r;
}

inline record zeros() { return record(32); }

// The disc's catalog at 19 with the default entry's image at 60, then the
// records; its images at 60 and on.
inline disc catalog_disc(const std::vector<record>& records, std::uint32_t sectors = 120) {
  disc d(sectors);
  boot_entry e;
  e.rba = 60;
  d.set_entry(e);
  unsigned char* at = d.sector(19) + 64;
  for (const record& r : records) {
    std::memcpy(at, r.data(), r.size());
    at += r.size();
  }
  return d;
}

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

// Runs on a disc written as T:cat.iso.
class catalog_case : public tarbok_case {
 protected:
  run_result run_disc(const disc& d, std::vector<std::string> options) {
    d.write(dir + "cat.iso");
    args = options;
    args.push_back("T:cat.iso");
    return run(args);
  }
  std::vector<std::string> args;
};

}  // namespace tarbok_test
