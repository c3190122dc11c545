// The El Torito boot record at sector 17, the boot catalog it names, and the
// report of the catalog's default entry.
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cstdio>
#include <cstring>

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

// The catalog's 32-byte entries: the validation entry, then the default entry.
constexpr int entry_bytes = 32;
constexpr int validation_platform = 1;
constexpr int validation_id = 4;
constexpr int validation_id_bytes = 24;
constexpr int validation_key = 30;  // 0x55, then 0xAA
// Offsets in the default entry and in a section entry.
constexpr int entry_indicator = 0;
constexpr int entry_media = 1;
constexpr int entry_segment = 2;
constexpr int entry_system = 4;
constexpr int entry_count = 6;
constexpr int entry_rba = 8;

constexpr unsigned default_segment = 0x7C0;

// Copies the fields of the entry at p; the platform and ID string are the
// caller's.
void read_entry(const unsigned char* p, catalog_entry& e) {
  e.indicator = p[entry_indicator];
  e.media = p[entry_media];
  e.segment = static_cast<std::uint16_t>(le16(p + entry_segment));
  e.system = p[entry_system];
  e.count = static_cast<std::uint16_t>(le16(p + entry_count));
  e.rba = le32(p + entry_rba);
}

// Copies an ID string of up to n bytes, which need not be terminated.
void read_id(const unsigned char* p, int n, catalog_entry& e) {
  int length = 0;
  while (length < n && p[length] != 0) ++length;
  std::memcpy(e.id, p, static_cast<std::size_t>(length));
  e.id[length] = '\0';
}

// Prints report lines 2 to 9 for the entry.
void print_entry(const catalog_entry& e) {
  std::printf("Platform:\t%s (%02x)\n",
              e.platform <= 2 ? boot_names[platform_names + e.platform] : "unknown", e.platform);
  if (e.id[0] == '\0')
    std::fputs("ID String:\tnot recorded\n", stdout);
  else
    std::printf("ID String:\t%s\n", e.id);
  std::printf("Bootable:\t%s (%02x)\n", e.indicator == 0x88 ? "yes" : "no", e.indicator);
  unsigned media = e.media & 0x0F;
  std::printf("Boot Type:\t%s (%02x)\n", media <= hard_disk ? boot_names[media] : "unknown",
              e.media);
  std::printf("Load Segment:\t%04x\n", e.segment == 0 ? default_segment : e.segment);
  std::printf("System Type:\t%02x\n", e.system);
  std::printf("Sector Count:\t%02x (%d)\n", e.count, static_cast<int>(e.count));
  std::printf("Image Sector:\t%lx\n", static_cast<unsigned long>(e.rba));
}

}  // namespace

int report_boot_entry() {
  if (!read_sectors(1, boot_record_sector))
    return report_failure(status_read_write, "Read error!\n");
  if (std::memcmp(sector_buf + 1, boot_record_id, sizeof boot_record_id) != 0)
    return report_failure(status_bad_source, "ERROR: %s is not EL TORITO.\n", source_name);
  std::uint32_t catalog_sector = le32(sector_buf + boot_record_catalog);
  std::printf("Catalog Sector:\t%lx\n", static_cast<unsigned long>(catalog_sector));

  if (!read_sectors(1, catalog_sector)) return report_failure(status_read_write, "Read error!\n");
  if (sector_buf[validation_key] != 0x55 || sector_buf[validation_key + 1] != 0xAA)
    return report_failure(status_bad_source, "ERROR: %s has an invalid boot catalog.\n",
                          source_name);
  chosen_entry.platform = sector_buf[validation_platform];
  read_id(sector_buf + validation_id, validation_id_bytes, chosen_entry);
  read_entry(sector_buf + entry_bytes, chosen_entry);
  print_entry(chosen_entry);
  // Bootable or not, the entry is sized and extracted alike.
  media_type = chosen_entry.media & 0x0Fu;
  sector_count = chosen_entry.count;
  image_sector = chosen_entry.rba;
  return status_done;
}
