// Refusing an image that the destination drive cannot hold.
#include "imager/free_space.h"

#include <bit>
#include <cstdio>

#include "disc_access/disc_access.h"
#include "imager/companions.h"
#include "imager/console/console.h"
#include "imager/pieces.h"
#include "imager/run_state.h"

namespace {

// Consecutive pieces share 30 sectors: 61,440 bytes more for every whole
// piece stride of the image.
constexpr std::uint64_t split_allowance_bytes = sector_position(piece_overlap);
constexpr int piece_stride_shift = std::countr_zero(piece_stride);
static_assert(std::uint32_t{1} << piece_stride_shift == piece_stride);
constexpr std::uint64_t top_bit = 0x80000000u;
// A free count of this many sectors or more holds any 32-bit count.
constexpr std::uint64_t any_count = std::uint64_t{1} << 32;
constexpr std::uint32_t kib_per_sector = sector_bytes / 1024;

std::uint64_t clusters_of(std::uint64_t bytes, std::uint32_t cluster) {
  return (bytes + cluster - 1) / cluster;
}

// Clusters held by every file that the run may write over; each is rounded
// up to whole clusters.
std::uint64_t reusable_clusters(std::uint32_t cluster) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(image_name, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::uint64_t clusters = 0;
  do {
    std::uint64_t size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
    clusters += clusters_of(size, cluster);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return clusters;
}

// The root ("X:/") of the drive that the image goes to: the name's drive, or
// the current directory's. False when the current directory has none.
bool destination_root(char root[4]) {
  root[1] = ':';
  root[2] = '/';
  root[3] = '\0';
  if (image_name[0] != '\0' && image_name[1] == ':') {
    root[0] = static_cast<char>(image_name[0] & ~0x20);
    return true;
  }
  char directory[MAX_PATH] = "";
  DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
  if (length < 3 || length >= MAX_PATH) return false;
  root[0] = directory[0];
  root[1] = directory[1];
  root[2] = directory[2];
  return true;
}

// Free clusters, less the split allowance, in sector_bytes units: divided by
// 4 for 512-byte clusters, by 2 for the other small ones, doubled once per
// binary digit of cluster / 4096 for larger ones (x cluster / 2048 for the
// power-of-two sizes). From top_bit on the doubling stops at any_count.
std::uint64_t sector_units(std::uint64_t clusters, std::uint32_t cluster) {
  if (cluster == sector_bytes / 4) return clusters / 4;
  if (cluster < sector_bytes) return clusters / 2;
  if (cluster == sector_bytes) return clusters;
  std::uint64_t units = clusters;
  std::uint32_t digits = cluster / (2 * sector_bytes);
  do {
    if (units >= top_bit) return any_count;
    units *= 2;
    digits >>= 1;
  } while (digits != 0);
  return units;
}

// Bytes per cluster of the destination; 0 when it cannot tell.
std::uint32_t destination_cluster(const char* root) {
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0;
  if (!GetDiskFreeSpaceA(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, nullptr))
    return 0;
  return bytes_per_sector * sectors_per_cluster;
}

// What the destination can take, in sector_bytes units; -1 when it cannot
// tell.
std::int64_t available_units(const char* root) {
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0;
  // A root that is no drive gives no answer; a full destination is then met
  // by the writer's write-error prompt.
  if (!GetDiskFreeSpaceA(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, nullptr))
    return -1;
  std::uint32_t cluster = bytes_per_sector * sectors_per_cluster;
  if (cluster == 0) return -1;

  std::uint64_t allowance = 0;
  if (split_mode) {
    *piece_letter = '?';  // the name now matches every piece, whatever its letter
    allowance = clusters_of((total_sectors >> piece_stride_shift) * split_allowance_bytes, cluster);
  }
  std::uint64_t available = std::uint64_t{free_clusters} + reusable_clusters(cluster);
  std::uint64_t clusters = available > allowance ? available - allowance : 0;
  return static_cast<std::int64_t>(sector_units(clusters, cluster));
}

}  // namespace

exit_status check_free_space(std::uint32_t image_sectors) {
  char root[4];
  if (!destination_root(root)) return status_done;
  // The companion files, in whole clusters, count as sectors of the image.
  std::vector<companion_file> companions = companion_files();
  std::int64_t units = available_units(root);
  if (units == -1) return status_done;
  std::uint64_t required = image_sectors;
  if (std::uint32_t cluster = destination_cluster(root); cluster != 0) {
    std::uint64_t clusters = 0;
    for (const companion_file& file : companions) clusters += clusters_of(file.bytes, cluster);
    required += clusters_of(clusters * cluster, sector_bytes);
  }
  if (static_cast<std::uint64_t>(units) >= required) return status_done;

  std::fprintf(stderr, "Not enough free space on %c: (", root[0]);
  print_number(stderr, required * kib_per_sector);
  std::fputs("KiB required, ", stderr);
  print_number(stderr, static_cast<std::uint64_t>(units) * kib_per_sector);
  std::fputs("KiB available).\n", stderr);
  return status_cannot_write;
}
