// The image files of a run: one image file, or the pieces of a split image
// named by their letter, with where each starts and how long it is, and the
// names made from the image's name.
#pragma once

#include "imager/exit_status.h"

#include <cstdint>
#include <string>

// Pieces of a split image start every piece_stride sectors and hold
// piece_overlap sectors more, which the next piece holds again.
constexpr std::uint32_t piece_stride = 0x40000;  // 262,144
constexpr std::uint32_t piece_overlap = 30;
constexpr std::uint32_t piece_length = piece_stride + piece_overlap;  // 262,174
// Piece letters run from A to Z.
constexpr std::uint32_t max_pieces = 26;

// Sectors of the image file that starts at disc sector start: the whole
// image, or one piece of it.
std::uint32_t image_file_length(std::uint32_t start);
// Image files the run writes: 1, or the pieces of a split image.
std::uint32_t piece_count();
// Runs each for the image file, or for the pieces from A on (image_name
// holding each one's letter) until one does not return status_done.
// Returns the status of the last one run.
exit_status for_each_image_file(exit_status (*each)(std::uint32_t start));
// Makes piece_letter point just past image_name, where each piece's letter
// will stand; the place still holds a terminator, and so does the next.
void place_piece_letter();
// The image's name without the piece letter, which names the checksum files.
std::string image_base();
// The name of the map of the image file named by image_name.
std::string image_map_name();
