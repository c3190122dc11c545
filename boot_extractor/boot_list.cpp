// The list that -l prints: the boot record's and catalog's sectors, the
// catalog's entries, each sized as it would be extracted, with its file on
// the disc, and the system area.
#include "boot_extractor/boot_list.h"

#include "boot_extractor/boot_image.h"
#include "boot_extractor/catalog.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
#include "boot_extractor/system_area.h"
#include "common/report_failure.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* indent = "      ";

// The list's platform column: the platform's name, "UEFI", or the byte.
const char* platform_column(unsigned platform, char (&unknown)[24]) {
  if (platform == uefi_platform) return "UEFI";
  if (platform <= 2) return platform_name(platform);
  std::snprintf(unknown, sizeof unknown, "unknown %02x", platform);
  return unknown;
}

// Prints the entry's row and the lines after it. Returns status_done, the
// sizing's failure, shown as '?' in the size column, or status_cut for an
// image that runs past the end of the disc.
tarbok_status print_entry_row(unsigned n, const catalog_entry& e, const boot_file& file) {
  tarbok_status status = size_boot_image(e, &file);
  char size[24] = "?";
  if (status == status_done)
    std::snprintf(size, sizeof size, "%llu", static_cast<unsigned long long>(image_size));
  char unknown[24];
  std::printf("%5u %-10s %-4s %-16s %04x %02x  %5u %10lu %12s\n", n,
              platform_column(e.platform, unknown),
              e.indicator == bootable_indicator ? "yes" : "no", media_name(e.media),
              e.segment == 0 ? default_segment : e.segment, e.system, e.count,
              static_cast<unsigned long>(e.rba), size);
  if (file.found) print_file_line(file);
  if (e.id[0] != '\0') std::printf("%sid %s\n", indent, e.id);
  // The raw byte when it holds more than a known media type.
  if ((e.media & 0xF0u) != 0 || (e.media & 0x0Fu) > hard_disk)
    std::printf("%smedia byte %02x\n", indent, e.media);
  if (e.criteria != 0) {
    // Ten bytes, then nine on a line of their own, within 80 columns.
    std::printf("%sselection criteria %02x:", indent, e.criteria);
    for (unsigned i = 0; i < sizeof e.criteria_bytes; ++i)
      std::printf("%s %02x", i == 10 ? "\n                            " : "", e.criteria_bytes[i]);
    std::fputc('\n', stdout);
  }
  if (status == status_done && print_cut_line(image_size, image_whole)) return status_cut;
  return status;
}

// Says where the source ends when that is before the end of its volume, or
// of the GPT's backup header. Returns true when it does. A drive that tells
// no length of its own is not measured.
bool print_source_end() {
  std::uint64_t disc = source_bytes();
  if (disc == ~std::uint64_t{0} || source_length_from_volume()) return false;
  std::uint64_t volume = system_area.volume_end;
  // A backup header past 64 bits of bytes names no end.
  std::uint64_t gpt = system_area.gpt_end == ~std::uint64_t{0} ? 0 : system_area.gpt_end;
  if (disc >= volume && disc >= gpt) return false;
  // On two lines when one would pass 79 columns.
  char first[48], second[64];
  std::snprintf(first, sizeof first, "The %s ends at byte %llu,",
                drive_index == -1 ? "file" : "disc", static_cast<unsigned long long>(disc));
  std::snprintf(second, sizeof second, "before the %s's end at byte %llu",
                disc < volume ? "volume" : "GPT",
                static_cast<unsigned long long>(disc < volume ? volume : gpt));
  bool one_line = std::strlen(first) + 1 + std::strlen(second) <= 79;
  std::printf("%s%s%s\n", first, one_line ? " " : "\n      ", second);
  if (disc < volume && gpt > volume)
    std::printf("%sand before the GPT's end at byte %llu\n", indent,
                static_cast<unsigned long long>(gpt));
  return true;
}

}  // namespace

tarbok_status list_boot_entries() {
  if (tarbok_status status = find_catalog(false)) return status;
  walk_catalog();
  unsigned first = 1;
  unsigned last = catalog_entry_total;
  if (entry_number != 0) {
    if (tarbok_status status = check_entry_number()) return status;
    first = last = entry_number;
  }
  bool area_read = read_system_area();
  if (area_read)
    find_partition_files();
  else
    find_boot_files();
  std::printf("Boot record in sector %lu, boot catalog in sector %lu\n",
              static_cast<unsigned long>(boot_record_sector),
              static_cast<unsigned long>(catalog_sector));
  bool short_source = print_source_end();
  if (tree_walk_bounded)
    std::printf("The file tree was read up to %lu MiB of directories; later files unnamed\n",
                static_cast<unsigned long>(std::uint64_t{max_tree_sectors} * 2048 >> 20));
  std::printf("%5s %-10s %-4s %-16s %-4s %-3s %5s %10s %12s\n", "Entry", "Platform", "Boot",
              "Media", "Seg", "Sys", "Count", "Sector", "Size");
  tarbok_status worst = status_done;
  bool cut = false;
  for (unsigned n = first; n <= last; ++n) {
    tarbok_status status = print_entry_row(n, catalog_entries[n - 1], boot_files[n - 1]);
    if (status == status_cut)
      cut = true;
    else if (status > worst)
      worst = status;
  }
  if (area_read)
    cut = print_system_area() || cut;
  else
    std::fputs("System area: cannot be read\n", stdout);
  if (walk_damage.why != nullptr && entry_number == 0) return report_damage();
  if (worst != status_done)
    return report_failure(
        worst, "ERROR: %s: a boot image cannot be read or sized (? in the list).\n", source_name);
  if (cut)
    return report_failure(status_cut,
                          "ERROR: %s: a boot image or partition is cut at the end of the disc.\n",
                          source_name);
  // The end it falls short of: the volume's, or only the GPT's backup header.
  if (short_source)
    return report_failure(status_cut, "ERROR: %s ends before its %s does.\n", source_name,
                          source_bytes() < system_area.volume_end ? "volume" : "GPT");
  return status_done;
}
