// The volume descriptor in sector 16: the disc's format, its size, its label
// and its date.
#pragma once

#include <cstddef>
#include <cstdint>

// Where the volume descriptor stands.
constexpr std::uint32_t descriptor_sector = 16;
// Bytes of the descriptor's label field.
constexpr std::size_t label_length = 32;

// Reads sector 16 into sector_buf and sets disc_format. Returns false when
// the sector cannot be read (disc_format stays as it was).
bool detect_format();
// Sets disc_format from the descriptor in sector_buf: 'I', 'H' or 'U'.
void recognise_descriptor();
// The disc's size in sectors, from the descriptor in sector_buf.
std::uint32_t volume_space_size();
// The label field (label_length bytes) of the descriptor in sector_buf.
const unsigned char* volume_label();
// Sets volume_time from the descriptor's modification (or creation) date.
void read_volume_time();
