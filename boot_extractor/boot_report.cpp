// The El Torito boot record at sector 17, the boot catalog it names, and the
// report of the chosen catalog entry.
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>

std::uint32_t catalog_sector = 0;
catalog_entry chosen_entry{};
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
constexpr int boot_record_catalog = 71;      // sector of the boot catalog
constexpr int validation_key = 30;           // in the catalog: 0x55, then 0xAA

// Prints report lines 2 to 9 for the entry.
void print_entry(const catalog_entry& e) {
  std::printf("Platform:\t%s (%02x)\n",
              e.platform <= 2 ? boot_names[platform_names + e.platform] : "unknown", e.platform);
  if (e.id[0] == '\0')
    std::fputs("ID String:\tnot recorded\n", stdout);
  else
    std::printf("ID String:\t%s\n", e.id);
  std::printf("Bootable:\t%s (%02x)\n", e.indicator == 0x88 ? "yes" : "no", e.indicator);
  std::printf("Boot Type:\t%s (%02x)\n", media_name(e.media), e.media);
  std::printf("Load Segment:\t%04x\n", e.segment == 0 ? default_segment : e.segment);
  std::printf("System Type:\t%02x\n", e.system);
  std::printf("Sector Count:\t%02x (%d)\n", e.count, static_cast<int>(e.count));
  std::printf("Image Sector:\t%lx\n", static_cast<unsigned long>(e.rba));
}

}  // namespace

const char* media_name(unsigned media) {
  return (media & 0x0F) <= hard_disk ? boot_names[media & 0x0F] : "unknown";
}

int find_catalog(bool show_sector) {
  if (!read_sectors(1, boot_record_sector))
    return report_failure(status_read_write, "Read error!\n");
  if (std::memcmp(sector_buf + 1, boot_record_id, sizeof boot_record_id) != 0)
    return report_failure(status_bad_source, "ERROR: %s is not EL TORITO.\n", source_name);
  catalog_sector = le32(sector_buf + boot_record_catalog);
  if (show_sector)
    std::printf("Catalog Sector:\t%lx\n", static_cast<unsigned long>(catalog_sector));

  if (!read_sectors(1, catalog_sector)) return report_failure(status_read_write, "Read error!\n");
  if (sector_buf[validation_key] != 0x55 || sector_buf[validation_key + 1] != 0xAA)
    return report_failure(status_bad_source, "ERROR: %s has an invalid boot catalog.\n",
                          source_name);
  return status_done;
}

void choose_entry(const catalog_entry& e) {
  chosen_entry = e;
  media_type = e.media & 0x0Fu;
  sector_count = e.count;
  image_sector = e.rba;
}

int report_boot_entry() {
  if (int status = find_catalog(true)) return status;
  if (entry_number == 0) {
    catalog_entry e{};
    read_default_entry(e);
    choose_entry(e);
  } else {
    if (int status = walk_catalog()) return status;
    if (int status = check_entry_number()) return status;
    choose_entry(catalog_entries[entry_number - 1]);
  }
  // Bootable or not, the entry is sized and extracted alike.
  print_entry(chosen_entry);
  return status_done;
}
