// Refusing an image that the destination drive cannot hold.
#include <cstdio>
#include <cstdlib>

#include "imager/console/console.h"
#include "imager/imager.h"

namespace {

// Consecutive pieces share 30 sectors: 61,440 bytes more for every whole
// piece stride of the image.
constexpr std::uint64_t split_allowance_bytes = std::uint64_t{piece_overlap} * 2048;
constexpr int piece_stride_shift = 18;  // 262,144 sectors
constexpr std::uint64_t top_bit = 0x80000000u;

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

}  // namespace

void check_free_space(std::uint32_t required) {
  char root[4] = {0, ':', '/', '\0'};
  if (image_name[0] != '\0' && image_name[1] == ':') {
    root[0] = static_cast<char>(image_name[0] & ~0x20);
  } else {
    char directory[MAX_PATH] = "";
    DWORD length = GetCurrentDirectoryA(MAX_PATH, directory);
    if (length < 3 || length >= MAX_PATH) return;
    root[0] = directory[0];
    root[1] = directory[1];
    root[2] = directory[2];
  }

  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0;
  // Without an answer (a root that is no drive) the check cannot tell; a
  // full destination is then met by the writer's write-error prompt.
  if (!GetDiskFreeSpaceA(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters, nullptr))
    return;
  std::uint32_t cluster = bytes_per_sector * sectors_per_cluster;
  if (cluster == 0) return;

  std::uint64_t allowance = 0;
  if (split_mode) {
    *piece_letter = '?';  // the name now matches every piece, whatever its letter
    allowance = clusters_of((total_sectors >> piece_stride_shift) * split_allowance_bytes, cluster);
  }
  std::uint64_t available = std::uint64_t{free_clusters} + reusable_clusters(cluster);
  std::uint64_t clusters = available > allowance ? available - allowance : 0;

  std::uint64_t units = clusters;
  if (cluster == 512) {
    units = clusters / 4;
  } else if (cluster < 2048) {
    units = clusters / 2;
  } else if (cluster > 2048) {
    // Doubled once per binary digit of cluster / 4096: x (cluster / 2048)
    // for the power-of-two sizes.
    std::uint32_t digits = cluster / 4096;
    do {
      if (units >= top_bit) return;  // more than any 32-bit count needs
      units *= 2;
      digits >>= 1;
    } while (digits != 0);
  }
  if (units >= required) return;

  std::fprintf(stderr, "Not enough free space on %c: (", root[0]);
  print_number(stderr, std::uint64_t{required} * 2);
  std::fputs("KiB required, ", stderr);
  print_number(stderr, units * 2);
  std::fputs("KiB available).\n", stderr);
  std::exit(4);
}
