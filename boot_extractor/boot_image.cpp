// Sizing the boot image of a catalog entry, and the report and extraction
// of the chosen one.
#include "boot_extractor/boot_image.h"

#include "boot_extractor/disc_fields.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
#include "common/report_failure.h"
#include "disc_access/disc_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

unsigned media_type = 0;
std::uint16_t sector_count = 0;
std::uint64_t image_whole = 0;

namespace {

constexpr std::uint32_t virtual_sector = 512;  // the BIOS's sector of an emulated disk
// Offsets in a FAT boot sector and in an MBR's first partition entry.
constexpr int bpb_bytes_per_sector = 11;
constexpr int bpb_sectors_per_cluster = 13;
constexpr int bpb_reserved_sectors = 14;
constexpr int bpb_fats = 16;
constexpr int bpb_total16 = 19;
constexpr int bpb_total32 = 32;
constexpr int partition_start = mbr_table + mbr_entry_start;
constexpr int partition_sectors = mbr_table + mbr_entry_sectors;
// The sizes of the floppies that media types 1, 2 and 3 emulate.
constexpr std::uint64_t floppy_bytes[4] = {0, 1228800, 1474560, 2949120};

std::uint32_t bpb_total(const unsigned char* bpb) {
  std::uint32_t total = le16(bpb + bpb_total16);
  return total != 0 ? total : le32(bpb + bpb_total32);
}

// Returns true when the sector holds a FAT parameter block worth believing.
bool plausible_bpb(const unsigned char* bpb) {
  std::uint32_t bytes = le16(bpb + bpb_bytes_per_sector);
  bool known_size = bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
  return known_size && bpb_total(bpb) != 0;
}

// Returns true when the sector begins a FAT file system: a plausible
// parameter block with a power of two sectors to a cluster, reserved sectors
// and a FAT.
bool plausible_fat(const unsigned char* bpb) {
  unsigned cluster = bpb[bpb_sectors_per_cluster];
  return plausible_bpb(bpb) && cluster != 0 && (cluster & (cluster - 1)) == 0 &&
         le16(bpb + bpb_reserved_sectors) != 0 && bpb[bpb_fats] != 0;
}

// The bytes of the file system that the parameter block describes.
std::uint64_t bpb_bytes(const unsigned char* bpb) {
  return std::uint64_t{bpb_total(bpb)} * le16(bpb + bpb_bytes_per_sector);
}

// The UEFI image's size: its file's length when the tree holds one (no
// count or FAT claim may pass it); otherwise the larger of the sector count
// and the FAT file system it holds, the count alone when its first sector
// cannot be read.
void size_uefi_image(const boot_file* file) {
  if (file != nullptr && file->found) {
    image_size = file->length;
  } else if (read_image_sectors(1, image_sector) && plausible_fat(sector_buf)) {
    image_size = std::max(image_size, bpb_bytes(sector_buf));
  }
}

// The size from the image's own first sector, already in sector_buf. Returns
// status_done, status_read_write or status_no_size.
tarbok_status size_from_first_sector() {
  if (media_type == hard_disk) {
    std::uint32_t start = le32(sector_buf + partition_start);
    if (!strip_mbr) {
      // From the MBR to the end of the first partition.
      image_size = (std::uint64_t{start} + le32(sector_buf + partition_sectors)) * virtual_sector;
      return status_done;
    }
    // Four virtual sectors to a source sector; a start between them puts the
    // partition's boot sector that far into the sector read.
    std::uint64_t partition_sector = std::uint64_t{image_sector} + start / 4;
    if (!read_image_sectors(1, partition_sector)) return status_read_write;
    image_sector = static_cast<std::uint32_t>(partition_sector);
    image_offset = start % 4 * virtual_sector;
    image_size = bpb_bytes(sector_buf + image_offset);
    return status_done;
  }
  if (media_type <= 3) {
    // Boot code without a parameter block: the floppy the entry emulates.
    image_size = plausible_bpb(sector_buf) ? bpb_bytes(sector_buf) : floppy_bytes[media_type];
    return status_done;
  }
  // Media types 5 to 15 emulate nothing known: a parameter block is believed
  // only when it is plausible and the file system it claims fits the disc.
  // Otherwise the size is unknown to the list, and the sector count's for an
  // extraction.
  std::uint64_t claimed = bpb_bytes(sector_buf);
  std::uint64_t start = std::uint64_t{image_sector} * sector_bytes;
  if (plausible_bpb(sector_buf) && bytes_on_source(start, claimed) == claimed) {
    image_size = claimed;
    return status_done;
  }
  if (list_entries) return status_no_size;
  image_size = std::uint64_t{sector_count} * virtual_sector;
  return status_done;
}

}  // namespace

// Also sets image_offset and image_whole; image_size is cut at the end of
// the disc.
tarbok_status size_boot_image(const catalog_entry& e, const boot_file* file) {
  media_type = e.media & 0x0Fu;
  sector_count = e.count;
  image_sector = e.rba;
  image_offset = 0;
  if (media_type == no_emulation) {
    image_size = std::uint64_t{sector_count} * virtual_sector;
    // UEFI firmware reads the image whole; its sector count is often a token
    // (0, or 1 beyond 65,535 virtual sectors).
    if (is_uefi_image(e)) size_uefi_image(file);
  } else {
    if (!read_image_sectors(1, image_sector)) return status_read_write;
    if (tarbok_status status = size_from_first_sector()) return status;
  }
  image_whole = image_size;
  image_size =
      bytes_on_source(std::uint64_t{image_sector} * sector_bytes + image_offset, image_whole);
  // Nothing of a UEFI image on the disc: no size to write it by, unless its
  // file's length gives one, so that the image is cut to nothing.
  bool sized_by_file = file != nullptr && file->found;
  if (is_uefi_image(e) && image_size == 0 && !sized_by_file) return status_no_size;
  return status_done;
}

tarbok_status report_sizing_failure(tarbok_status status) {
  if (status == status_read_write) return report_failure(status, "Read error!\n");
  return report_failure(status, "ERROR: Cannot size the UEFI boot image at sector %lu.\n",
                        static_cast<unsigned long>(image_sector));
}

tarbok_status extract_boot_image(const catalog_entry& e, const boot_file* file) {
  if (tarbok_status status = size_boot_image(e, file)) return report_sizing_failure(status);
  std::uint64_t bytes = image_size;
  std::printf("Image Size:\t%llu bytes%s\n", static_cast<unsigned long long>(bytes),
              cut_note(bytes, image_whole));
  // An image the disc's end cuts to nothing leaves no empty file behind.
  const char* name = bytes == 0 && image_whole != 0 ? nullptr : out_name;
  return save_extent(name, "the boot image", bytes, image_whole);
}
