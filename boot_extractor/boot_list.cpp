// The table that -l prints: the catalog's entries, each sized as it would be
// extracted.
#include "boot_extractor/catalog.h"
#include "boot_extractor/tarbok.h"

#include <cstdio>

namespace {

// The list's platform column: the platform's name, "UEFI", or the byte.
const char* platform_column(unsigned platform, char (&unknown)[24]) {
  if (platform == uefi_platform) return "UEFI";
  if (platform <= 2) return platform_name(platform);
  std::snprintf(unknown, sizeof unknown, "unknown %02x", platform);
  return unknown;
}

}  // namespace

int list_boot_entries() {
  if (int status = find_catalog(false)) return status;
  if (int status = walk_catalog()) return status;
  unsigned first = 1;
  unsigned last = catalog_entry_total;
  if (entry_number != 0) {
    if (int status = check_entry_number()) return status;
    first = last = entry_number;
  }
  std::printf("%5s %-10s %-4s %-16s %-4s %-3s %5s %8s %10s %s\n", "Entry", "Platform", "Boot",
              "Media", "Seg", "Sys", "Count", "Sector", "Size", "ID");
  for (unsigned n = first; n <= last; ++n) {
    const catalog_entry& e = catalog_entries[n - 1];
    // The sizing reads the image's first sector over the catalog.
    if (int status = size_boot_image(e)) return status;
    char unknown[24];
    std::printf("%5u %-10s %-4s %-16s %04x %02x  %5u %8lx %10llu%s%s\n", n,
                platform_column(e.platform, unknown),
                e.indicator == bootable_indicator ? "yes" : "no", media_name(e.media),
                e.segment == 0 ? default_segment : e.segment, e.system, e.count,
                static_cast<unsigned long>(e.rba), static_cast<unsigned long long>(image_size),
                e.id[0] != '\0' ? " " : "", e.id);
  }
  return status_done;
}
