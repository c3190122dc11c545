// The report of the chosen catalog entry: the default entry, or the one -e
// names.
#include "boot_extractor/boot_report.h"

#include "boot_extractor/run_state.h"

#include <cstdio>

namespace {

// Prints report lines 2 to 9 for the entry.
void print_entry(const catalog_entry& e) {
  std::printf("Platform:\t%s (%02x)\n", platform_name(e.platform), e.platform);
  if (e.id[0] == '\0')
    std::fputs("ID String:\tnot recorded\n", stdout);
  else
    std::printf("ID String:\t%s\n", e.id);  // made safe by the catalog's reading
  std::printf("Bootable:\t%s (%02x)\n", e.indicator == bootable_indicator ? "yes" : "no",
              e.indicator);
  std::printf("Boot Type:\t%s (%02x)\n", media_name(e.media), e.media);
  std::printf("Load Segment:\t%04x\n", e.segment == 0 ? default_segment : e.segment);
  std::printf("System Type:\t%02x\n", e.system);
  std::printf("Sector Count:\t%02x (%d)\n", e.count, static_cast<int>(e.count));
  std::printf("Image Sector:\t%lx\n", static_cast<unsigned long>(e.rba));
}

}  // namespace

tarbok_status report_boot_entry(catalog_entry& chosen, const boot_file*& file) {
  file = nullptr;
  if (tarbok_status status = find_catalog(true)) return status;
  if (entry_number == 0) {
    chosen = catalog_entry{};
    read_default_entry(chosen);
    if (is_uefi_image(chosen)) {
      // Sized by its file, as -e 1 sizes it; the catalog is not walked.
      catalog_entries[0] = chosen;
      catalog_entry_total = 1;
      find_boot_files();
      file = &boot_files[0];
    }
  } else {
    walk_catalog();
    if (tarbok_status status = check_entry_number()) return status;
    chosen = catalog_entries[entry_number - 1];
    find_boot_files();
    file = &boot_files[entry_number - 1];
  }
  // Bootable or not, the entry is sized and extracted alike.
  print_entry(chosen);
  return status_done;
}
