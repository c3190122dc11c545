// The image files of a run and the names made from the image's name.
#include "imager/pieces.h"

#include <cstring>

#include "imager/run_state.h"

std::uint32_t image_file_length(std::uint32_t start) {
  if (!split_mode) return total_sectors;
  if (std::uint64_t{start} + piece_length <= total_sectors) return piece_length;
  return total_sectors - start;
}

std::uint32_t piece_count() {
  if (!split_mode) return 1;
  return static_cast<std::uint32_t>((std::uint64_t{total_sectors} + piece_stride - 1) /
                                    piece_stride);
}

exit_status for_each_image_file(exit_status (*each)(std::uint32_t start)) {
  if (!split_mode) return each(0);
  *piece_letter = 'A';
  for (std::uint32_t start = 0; start < total_sectors; start += piece_stride) {
    exit_status status = each(start);
    if (status != status_done) return status;
    ++*piece_letter;
  }
  return status_done;
}

void place_piece_letter() {
  piece_letter = image_name + std::strlen(image_name);
  piece_letter[1] = '\0';
}

std::string image_base() {
  if (!split_mode) return image_name;
  return std::string(image_name, static_cast<std::size_t>(piece_letter - image_name));
}

std::string image_map_name() { return std::string(image_name) + ".map"; }
