// The El Torito boot record at sector 17, the boot catalog it names, and the
// report of the catalog's default entry.
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>

unsigned media_type = 0;
std::uint16_t sector_count = 0;
std::uint32_t image_sector = 0;

const char* const boot_names[8] = {
    "no emulation", "1.2 meg floppy", "1.44 meg floppy", "2.88 meg floppy",
    "hard disk",    "80x86",          "Power PC",        "Mac",
};

namespace {

constexpr std::uint32_t boot_record_sector = 17;
constexpr int platform_names = 5;  // boot_names index of platform 0
constexpr unsigned hard_disk = 4;

// Bytes 1 to 30 of a boot record: the standard identifier, the version and
// the boot system identifier with its first zero byte.
constexpr char boot_record_id[] =
    "CD001\x01"
    "EL TORITO SPECIFICATION";
static_assert(sizeof boot_record_id == 30);  // the array's terminator is byte 30

// Prints report lines 2 to 9 from the catalog in sector_buf.
void print_default_entry() {
  const unsigned char* cat = sector_buf;
  unsigned platform = cat[1];
  std::printf("Platform:\t%s (%02x)\n",
              platform <= 2 ? boot_names[platform_names + platform] : "unknown", platform);
  if (cat[4] == 0)
    std::fputs("ID String:\tnot recorded\n", stdout);
  else
    std::printf("ID String:\t%.24s\n", reinterpret_cast<const char*>(cat + 4));
  std::printf("Bootable:\t%s (%02x)\n", cat[32] == 0x88 ? "yes" : "no",
              static_cast<unsigned>(cat[32]));
  unsigned media = cat[33] & 0x0F;
  std::printf("Boot Type:\t%s (%02x)\n", media <= hard_disk ? boot_names[media] : "unknown",
              static_cast<unsigned>(cat[33]));
  std::uint32_t segment = le16(cat + 34);
  std::printf("Load Segment:\t%04x\n", static_cast<unsigned>(segment == 0 ? 0x7C0 : segment));
  std::printf("System Type:\t%02x\n", static_cast<unsigned>(cat[36]));
  unsigned count = le16(cat + 38);
  std::printf("Sector Count:\t%02x (%d)\n", count, static_cast<int>(count));
  std::printf("Image Sector:\t%lx\n", static_cast<unsigned long>(le32(cat + 40)));
}

}  // namespace

int report_boot_entry() {
  if (!read_sectors(1, boot_record_sector)) {
    std::fputs("Read error!\n", stderr);
    return 5;
  }
  if (std::memcmp(sector_buf + 1, boot_record_id, sizeof boot_record_id) != 0) {
    std::fprintf(stderr, "ERROR: %s is not EL TORITO.\n", source_name);
    return 3;
  }
  std::uint32_t catalog_sector = le32(sector_buf + 71);
  std::printf("Catalog Sector:\t%lx\n", static_cast<unsigned long>(catalog_sector));

  if (!read_sectors(1, catalog_sector)) {
    std::fputs("Read error!\n", stderr);
    return 5;
  }
  if (sector_buf[30] != 0x55 || sector_buf[31] != 0xAA) {
    std::fprintf(stderr, "ERROR: %s has an invalid boot catalog.\n", source_name);
    return 3;
  }
  print_default_entry();
  // Bootable or not, the entry is sized and extracted alike.
  media_type = sector_buf[33] & 0x0Fu;
  sector_count = static_cast<std::uint16_t>(le16(sector_buf + 38));
  image_sector = le32(sector_buf + 40);
  return 0;
}
