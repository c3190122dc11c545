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

// The walk's bounds: directories read, and directory sectors read in all.
constexpr unsigned max_tree_directories = 4096;
constexpr std::uint32_t max_tree_sectors = 16384;

// Walks the primary tree, then the Joliet tree for entries not found there,
// once and within the bounds, and fills boot_files for the walked catalog's
// entries. Reads over sector_buf. A tree that cannot be read leaves its
// files not found.
void find_boot_files();
