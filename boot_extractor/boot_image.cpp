// Sizing the boot image of the chosen entry and copying it to the output
// file.
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <cstdio>

unsigned media_type = 0;
std::uint16_t sector_count = 0;
std::uint32_t image_sector = 0;
std::uint64_t image_size = 0;

namespace {

constexpr std::uint32_t virtual_sector = 512;  // the BIOS's sector of an emulated disk
// Offsets in a FAT boot sector and in an MBR's first partition entry.
constexpr int bpb_bytes_per_sector = 11;
constexpr int bpb_sectors_per_cluster = 13;
constexpr int bpb_reserved_sectors = 14;
constexpr int bpb_fats = 16;
constexpr int bpb_total16 = 19;
constexpr int bpb_total32 = 32;
constexpr int partition_start = 454;
constexpr int partition_sectors = 458;
// The sizes of the floppies that media types 1, 2 and 3 emulate.
constexpr std::uint64_t floppy_bytes[4] = {0, 1228800, 1474560, 2949120};

constexpr int output_flags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
constexpr int output_mode = 0777;  // readable and writable

std::uint32_t sector_size = 0;   // bytes per sector of the boot image
std::uint32_t image_offset = 0;  // bytes of the first source sector before the image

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

void size_from_bpb(const unsigned char* bpb) {
  sector_size = le16(bpb + bpb_bytes_per_sector);
  image_size = std::uint64_t{bpb_total(bpb)} * sector_size;
}

int sizing_read_error() { return report_failure(status_read_write, "Read error!\n"); }

}  // namespace

// Also sets sector_size and image_offset.
int size_boot_image(const catalog_entry& e) {
  media_type = e.media & 0x0Fu;
  sector_count = e.count;
  image_sector = e.rba;
  image_offset = 0;
  if (media_type == no_emulation) {
    sector_size = virtual_sector;
    image_size = std::uint64_t{sector_count} * virtual_sector;
    if (e.platform != uefi_platform) return status_done;
    // UEFI firmware reads a FAT image whole; its sector count is often a
    // token (0 or 1 beyond 65,535 virtual sectors).
    if (!read_sectors(1, image_sector)) return sizing_read_error();
    if (!plausible_fat(sector_buf)) return status_done;
    std::uint64_t fat_bytes =
        std::uint64_t{bpb_total(sector_buf)} * le16(sector_buf + bpb_bytes_per_sector);
    if (fat_bytes > image_size) size_from_bpb(sector_buf);
    return status_done;
  }
  if (!read_sectors(1, image_sector)) return sizing_read_error();
  if (media_type == hard_disk) {
    std::uint32_t start = le32(sector_buf + partition_start);
    if (!strip_mbr) {
      // From the MBR to the end of the first partition.
      sector_size = virtual_sector;
      image_size = (std::uint64_t{start} + le32(sector_buf + partition_sectors)) * virtual_sector;
      return status_done;
    }
    // Four virtual sectors to a source sector; a start between them puts the
    // partition's boot sector that far into the sector read.
    std::uint64_t partition_sector = std::uint64_t{image_sector} + start / 4;
    if (partition_sector > 0xFFFFFFFFu) return sizing_read_error();
    image_sector = static_cast<std::uint32_t>(partition_sector);
    image_offset = start % 4 * virtual_sector;
    if (!read_sectors(1, image_sector)) return sizing_read_error();
    size_from_bpb(sector_buf + image_offset);
    return status_done;
  }
  if (media_type <= 3 && !plausible_bpb(sector_buf)) {
    // Boot code without a parameter block: the floppy the entry emulates.
    sector_size = virtual_sector;
    image_size = floppy_bytes[media_type];
    return status_done;
  }
  size_from_bpb(sector_buf);
  return status_done;
}

namespace {

// Returns true when name is an existing file that is the open source itself.
bool is_source_file(const char* name) {
  BY_HANDLE_FILE_INFORMATION source{};
  if (!GetFileInformationByHandle(disc_handle, &source)) return false;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION out{};
  bool same = GetFileInformationByHandle(h, &out) &&
              out.dwVolumeSerialNumber == source.dwVolumeSerialNumber &&
              out.nFileIndexHigh == source.nFileIndexHigh &&
              out.nFileIndexLow == source.nFileIndexLow;
  CloseHandle(h);
  return same;
}

// Copies image_size bytes from image_sector (past image_offset) to fd in
// chunks of 1 to 32 sectors. Returns status_done, or status_read_write after
// the message.
int copy_image(int fd) {
  std::uint32_t skip = image_offset;
  do {
    std::uint64_t whole = (skip + image_size) / sector_bytes;
    std::uint32_t k = static_cast<std::uint32_t>(whole < buffer_sectors ? whole : buffer_sectors);
    if (k == 0) k = 1;  // under one sector left: read one whole sector
    // Sector numbers end at 32 bits; an image reaching past them cannot be read.
    if (std::uint64_t{image_sector} + k - 1 > 0xFFFFFFFFu || !read_sectors(k, image_sector))
      return report_failure(status_read_write, "Read error!");
    std::uint64_t room = std::uint64_t{k} * sector_bytes - skip;
    auto length = static_cast<unsigned>(image_size < room ? image_size : room);
    if (_write(fd, sector_buf + skip, length) != static_cast<int>(length))
      return report_failure(status_read_write, "Write error!");
    image_sector += k;
    image_size -= length;
    skip = 0;
  } while (image_size != 0);
  return status_done;
}

}  // namespace

int extract_boot_image(const catalog_entry& e) {
  if (int status = size_boot_image(e)) return status;
  std::printf("Image Size:\t%llu bytes\n", static_cast<unsigned long long>(image_size));
  if (out_name == nullptr) return status_done;

  // Writing over the source would destroy the image while it is read.
  int fd = is_source_file(out_name) ? -1 : _open(out_name, output_flags, output_mode);
  if (fd < 0) return report_failure(status_cannot_create, "ERROR: Cannot create %s.\n", out_name);
  if (int status = copy_image(fd)) return status;
  _close(fd);
  std::printf("\nThe output image has been saved in: %s\n", out_name);
  return status_done;
}
