// The source's extent: its length in bytes, reads of its sectors by 64-bit
// number, and how much of an extent lies on it.
#pragma once

#include <cstdint>

// The primary volume descriptor's sector, and its volume space size in
// sectors.
constexpr std::uint32_t primary_descriptor_sector = 16;
constexpr int descriptor_volume_sectors = 80;
// The bytes of the volume space that the primary descriptor at d records.
std::uint64_t volume_bytes(const unsigned char* d);

// Bytes of the source: the image file's length; for a drive the length it
// tells, or else its volume's size from the primary descriptor (read over
// sector_buf). Worked out once per run, all ones when unknown.
std::uint64_t source_bytes();
extern std::uint64_t known_source_bytes;  // 0 until source_bytes has run
// Whether source_bytes knows only the volume space (a drive that tells no
// length).
bool source_length_from_volume();
// The end of the source as far as an extent that ends at byte wanted needs:
// source_bytes, or, for a drive known only by its volume space, the end
// found by reading up to wanted (all of it when its last sector reads).
// Reads over sector_buf.
std::uint64_t source_end(std::uint64_t wanted);
// read_sectors from a 64-bit sector number: false also when a sector lies
// past the 32-bit ones.
bool read_sectors_at(std::uint32_t count, std::uint64_t first);
// read_sectors_at for a boot image or partition: an image file that ends
// within the last sector asked for gives its bytes there, zeros after them,
// as a drive gives the bytes of a disc.
bool read_image_sectors(std::uint32_t count, std::uint64_t first);

// The bytes from byte start on, cut at the end of the source as source_end
// finds it.
std::uint64_t bytes_on_source(std::uint64_t start, std::uint64_t bytes);

// The note on a size cut at the end of the disc, " (cut at the end of the
// disc: N of M bytes)", or "" when bytes is whole.
const char* cut_note(std::uint64_t bytes, std::uint64_t whole);
// The list's line under a row cut at the end of the disc, "      cut at the
// end of the disc: N of M bytes", when bytes falls short of whole. Returns
// true when it printed it.
bool print_cut_line(std::uint64_t bytes, std::uint64_t whole);
