// Sizing the boot image of the chosen entry and copying it to the output
// file.
#include "boot_extractor/file_tree.h"
#include "boot_extractor/tarbok.h"
#include "disc_access/disc_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

unsigned media_type = 0;
std::uint16_t sector_count = 0;
std::uint32_t image_sector = 0;
std::uint64_t image_size = 0;
std::uint64_t image_whole = 0;
std::uint64_t known_source_bytes = 0;
std::uint32_t image_offset = 0;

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

constexpr int output_flags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY;
constexpr int output_mode = 0777;  // readable and writable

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
int size_from_first_sector() {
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

char cut_text[96];

bool length_from_volume = false;  // source_bytes knows only the volume space

}  // namespace

std::uint64_t volume_bytes(const unsigned char* d) {
  return std::uint64_t{le32(d + descriptor_volume_sectors)} * sector_bytes;
}

std::uint64_t source_bytes() {
  if (known_source_bytes != 0) return known_source_bytes;
  length_from_volume = false;
  if (drive_index != -1) {
    std::uint32_t sectors = 0;
    if (drive_disc_length(sectors)) known_source_bytes = std::uint64_t{sectors} * sector_bytes;
  } else {
    DWORD high = 0;
    DWORD low = GetFileSize(disc_handle, &high);
    if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
      known_source_bytes = (std::uint64_t{high} << 32) | low;
  }
  // A drive that does not tell: the volume's size from its primary
  // descriptor, which partitions appended after the ISO pass.
  if (known_source_bytes == 0 && read_sectors(1, primary_descriptor_sector)) {
    known_source_bytes = volume_bytes(sector_buf);
    length_from_volume = known_source_bytes != 0;
  }
  if (known_source_bytes == 0) known_source_bytes = ~std::uint64_t{0};
  return known_source_bytes;
}

bool source_length_from_volume() { return length_from_volume; }

std::uint64_t source_end(std::uint64_t wanted) {
  std::uint64_t disc = source_bytes();
  if (!length_from_volume || wanted <= disc) return disc;
  // Sectors before good read; bad does not. Sector numbers end at 32 bits.
  std::uint64_t good = disc / sector_bytes;
  std::uint64_t bad = std::min<std::uint64_t>((wanted - 1) / sector_bytes, 0xFFFFFFFFu);
  if (read_sectors(1, static_cast<std::uint32_t>(bad))) return wanted;
  while (good < bad) {
    std::uint64_t middle = good + (bad - good) / 2;
    if (read_sectors(1, static_cast<std::uint32_t>(middle)))
      good = middle + 1;
    else
      bad = middle;
  }
  return good * sector_bytes;
}

bool read_sectors_at(std::uint32_t count, std::uint64_t first) {
  return first + count - 1 <= 0xFFFFFFFFu && read_sectors(count, static_cast<std::uint32_t>(first));
}

bool read_image_sectors(std::uint32_t count, std::uint64_t first) {
  if (read_sectors_at(count, first)) return true;
  // An image file that ends within the last sector asked for: the bytes it
  // has there, as a drive gives them, and zeros for the rest.
  if (drive_index != -1) return false;
  std::uint64_t end = source_bytes();
  std::uint64_t from = first * sector_bytes;
  std::uint64_t last = from + std::uint64_t{count - 1} * sector_bytes;
  if (end <= last || end >= last + sector_bytes) return false;
  auto bytes = static_cast<DWORD>(end - from);
  DWORD delivered = 0;
  bool read =
      seek_to(disc_handle, from) && ReadFile(disc_handle, sector_buf, bytes, &delivered, nullptr);
  read_position = read ? from + delivered : unknown_position;
  if (!read || delivered != bytes) return false;
  std::memset(sector_buf + bytes, 0, std::size_t{count} * sector_bytes - bytes);
  return true;
}

std::uint64_t bytes_on_source(std::uint64_t start, std::uint64_t bytes) {
  std::uint64_t end = bytes > ~std::uint64_t{0} - start ? ~std::uint64_t{0} : start + bytes;
  std::uint64_t disc = source_end(end);
  std::uint64_t room = disc > start ? disc - start : 0;
  return bytes < room ? bytes : room;
}

// Also sets image_offset and image_whole; image_size is cut at the end of
// the disc.
int size_boot_image(const catalog_entry& e, const boot_file* file) {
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
    if (int status = size_from_first_sector()) return status;
  }
  image_whole = image_size;
  image_size =
      bytes_on_source(std::uint64_t{image_sector} * sector_bytes + image_offset, image_whole);
  // Nothing of a UEFI image on the disc: no size to write it by.
  if (is_uefi_image(e) && image_size == 0) return status_no_size;
  return status_done;
}

const char* cut_note(std::uint64_t bytes, std::uint64_t whole) {
  if (bytes >= whole) return "";
  std::snprintf(cut_text, sizeof cut_text, " (cut at the end of the disc: %llu of %llu bytes)",
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(whole));
  return cut_text;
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
// chunks of 1 to 32 sectors.
copy_result copy_image(int fd) {
  std::uint32_t skip = image_offset;
  do {
    std::uint64_t whole = (skip + image_size) / sector_bytes;
    std::uint32_t k = static_cast<std::uint32_t>(whole < buffer_sectors ? whole : buffer_sectors);
    if (k == 0) k = 1;  // under one sector left: read one whole sector
    if (!read_image_sectors(k, image_sector)) return copy_result::read_failed;
    std::uint64_t room = std::uint64_t{k} * sector_bytes - skip;
    auto length = static_cast<unsigned>(image_size < room ? image_size : room);
    if (_write(fd, sector_buf + skip, length) != static_cast<int>(length))
      return copy_result::write_failed;
    image_sector += k;
    image_size -= length;
    skip = 0;
  } while (image_size != 0);
  return copy_result::done;
}

}  // namespace

int report_sizing_failure(int status) {
  if (status == status_read_write) return report_failure(status, "Read error!\n");
  return report_failure(status, "ERROR: Cannot size the UEFI boot image at sector %lu.\n",
                        static_cast<unsigned long>(image_sector));
}

int extract_boot_image(const catalog_entry& e, const boot_file* file) {
  if (int status = size_boot_image(e, file)) return report_sizing_failure(status);
  std::uint64_t bytes = image_size;
  std::printf("Image Size:\t%llu bytes%s\n", static_cast<unsigned long long>(bytes),
              cut_note(bytes, image_whole));
  if (out_name != nullptr && !(bytes == 0 && image_whole != 0)) {
    if (copy_result r = write_image(out_name); r != copy_result::done)
      return report_copy_failure(r, out_name);
    std::printf("\nThe output image has been saved in: %s\n", out_name);
  }
  if (bytes < image_whole)
    return report_failure(status_cut,
                          "ERROR: %s cuts the boot image at the end of the disc: %llu of %llu "
                          "bytes.\n",
                          source_name, static_cast<unsigned long long>(bytes),
                          static_cast<unsigned long long>(image_whole));
  return status_done;
}

copy_result write_image(const char* name) {
  // Writing over the source would destroy the image while it is read.
  int fd = is_source_file(name) ? -1 : _open(name, output_flags, output_mode);
  if (fd < 0) return copy_result::cannot_create;
  copy_result r = copy_image(fd);
  _close(fd);
  // A failed copy leaves no part of an image behind to pass for the whole.
  if (r != copy_result::done) DeleteFileA(name);
  return r;
}

int report_copy_failure(copy_result r, const char* name) {
  if (r == copy_result::cannot_create)
    return report_failure(status_cannot_create, "ERROR: Cannot create %s.\n", name);
  return report_failure(status_read_write,
                        r == copy_result::read_failed ? "Read error!" : "Write error!");
}
