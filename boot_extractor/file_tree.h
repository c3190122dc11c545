// The disc's own file tree (ISO 9660, with Rock Ridge names, or Joliet):
// the file whose extent starts at each entry's image.
#pragma once

#include "boot_extractor/catalog.h"

#include <cstdint>

// The file of an entry's image: its length and its path, made safe.
struct boot_file {
  bool found;
  std::uint32_t length;
  char path[256];
};

// Parallel to catalog_entries; filled by find_boot_files.
extern boot_file boot_files[max_catalog_entries];

// The walk's one bound: the directory sectors read in all (128 MiB), far
// above the directories of any real disc. Every directory is read once.
constexpr std::uint32_t max_tree_sectors = 65536;
// Set by find_boot_files when the bound stopped the walk.
extern bool tree_walk_bounded;

// Walks the primary tree, then the Joliet tree for images not found there,
// once, and fills boot_files for the walked catalog's entries and files[i]
// for each of the count other sectors (the starts of partitions). Reads over
// sector_buf. A tree that cannot be read leaves its files not found.
void find_boot_files(const std::uint32_t* sectors = nullptr, unsigned count = 0,
                     boot_file* files = nullptr);

// Prints the indented line "file PATH (N bytes)"; a path too long for an
// 80-column line goes on a line of its own.
void print_file_line(const boot_file& file);
