// The list that -l prints: the boot record's and catalog's sectors, the
// catalog's entries, each sized as it would be extracted, with its file on
// the disc, and the system area.
#include "boot_extractor/catalog.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/system_area.h"
#include "boot_extractor/tarbok.h"

#include <cstdio>

namespace {

constexpr const char* indent = "      ";

// The list's platform column: the platform's name, "UEFI", or the byte.
const char* platform_column(unsigned platform, char (&unknown)[24]) {
  if (platform == uefi_platform) return "UEFI";
  if (platform <= 2) return platform_name(platform);
  std::snprintf(unknown, sizeof unknown, "unknown %02x", platform);
  return unknown;
}

// Prints the entry's row and the lines after it. Returns status_done, or the
// sizing's failure, shown as '?' in the size column.
int print_entry_row(unsigned n, const catalog_entry& e, const boot_file& file) {
  int status = size_boot_image(e, &file);
  char size[24] = "?";
  if (status == status_done)
    std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(image_size));
  char unknown[24];
  std::printf("%5u %-10s %-4s %-16s %04x %02x  %5u %10lu %12s\n", n,
              platform_column(e.platform, unknown),
              e.indicator == bootable_indicator ? "yes" : "no", media_name(e.media),
              e.segment == 0 ? default_segment : e.segment, e.system, e.count,
              static_cast<unsigned long>(e.rba), size);
  if (file.found)
    std::printf("%sfile %s (%lu bytes)\n", indent, file.path,
                static_cast<unsigned long>(file.length));
  if (e.id[0] != '\0') std::printf("%sid %s\n", indent, e.id);
  // The raw byte when it holds more than a known media type.
  if ((e.media & 0xF0u) != 0 || (e.media & 0x0Fu) > hard_disk)
    std::printf("%smedia byte %02x\n", indent, e.media);
  if (e.criteria != 0) {
    std::printf("%sselection criteria %02x:", indent, e.criteria);
    for (unsigned char b : e.criteria_bytes) std::printf(" %02x", b);
    std::fputc('\n', stdout);
  }
  return status;
}

}  // namespace

int list_boot_entries() {
  if (int status = find_catalog(false)) return status;
  walk_catalog();
  unsigned first = 1;
  unsigned last = catalog_entry_total;
  if (entry_number != 0) {
    if (int status = check_entry_number()) return status;
    first = last = entry_number;
  }
  find_boot_files();
  std::printf("Boot record in sector %lu, boot catalog in sector %lu\n",
              static_cast<unsigned long>(boot_record_sector),
              static_cast<unsigned long>(catalog_sector));
  std::printf("%5s %-10s %-4s %-16s %-4s %-3s %5s %10s %12s\n", "Entry", "Platform", "Boot",
              "Media", "Seg", "Sys", "Count", "Sector", "Size");
  int worst = status_done;
  for (unsigned n = first; n <= last; ++n) {
    int status = print_entry_row(n, catalog_entries[n - 1], boot_files[n - 1]);
    if (status > worst) worst = status;
  }
  if (read_system_area())
    print_system_area();
  else
    std::fputs("System area: cannot be read\n", stdout);
  if (walk_damage.why != nullptr && entry_number == 0) return report_damage();
  if (worst != status_done)
    return report_failure(
        worst, "ERROR: %s: a boot image cannot be read or sized (? in the list).\n", source_name);
  return status_done;
}
