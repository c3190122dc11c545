// A breadth-first walk of the disc's directories that looks for the files
// whose extents start where the catalog's images and the system area's
// partitions do.
#include "boot_extractor/file_tree.h"

#include "boot_extractor/disc_fields.h"
#include "boot_extractor/safe_text.h"
#include "boot_extractor/source.h"
#include "disc_access/disc_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

boot_file boot_files[max_catalog_entries];
bool tree_walk_bounded = false;

namespace {

constexpr unsigned max_descriptors = 32;
constexpr unsigned char primary_descriptor = 1;
constexpr unsigned char supplementary_descriptor = 2;
constexpr unsigned char terminator_descriptor = 255;
constexpr int descriptor_escapes = 88;  // Joliet: "%/@", "%/C" or "%/E"
constexpr int descriptor_root = 156;    // the root directory's record

// A directory record.
constexpr int record_xar = 1;  // sectors of extended attributes before the data
constexpr int record_extent = 2;
constexpr int record_length = 10;
constexpr int record_flags = 25;
constexpr unsigned record_name_length = 32;
constexpr unsigned record_name = 33;
constexpr unsigned char flag_directory = 0x02;

constexpr std::size_t path_room = sizeof boot_file{}.path;

// A directory to read: its extent, and its name kept once in names with
// its parent's place in the queue, so that a tree of millions of
// directories needs no path for each.
struct directory {
  std::uint32_t extent;
  std::uint32_t length;
  std::uint32_t parent;  // no_parent for the root
  std::uint32_t name;    // offset in names
};
constexpr std::uint32_t no_parent = 0xFFFFFFFFu;
std::vector<char> names;

// The sectors looked for, each with its place: a catalog entry's index, or
// catalog_entry_total plus the index of one of the other sectors.
std::vector<std::pair<std::uint32_t, unsigned>> wanted;
unsigned still_wanted = 0;
std::uint32_t tree_sectors_read = 0;
boot_file* other_files = nullptr;  // the files of the other sectors looked for

// The Rock Ridge name in a record's system use area, made safe; empty
// when there is none.
void rock_ridge_name(const unsigned char* record, unsigned size, char* out) {
  out[0] = '\0';
  unsigned at = record_name + record[record_name_length];
  if (record[record_name_length] % 2 == 0) ++at;  // the pad byte
  std::size_t used = 0;
  while (at + 4 <= size) {
    const unsigned char* su = record + at;
    unsigned length = su[2];
    if (length < 4 || at + length > size) break;
    if (su[0] == 'N' && su[1] == 'M' && length >= 5 && (su[4] & 0x06) == 0) {
      std::size_t n = std::min<std::size_t>(length - 5, path_room - 1 - used);
      safe_text(out + used, su + 5, n);
      used += std::strlen(out + used);
    }
    at += length;
  }
}

// A record's name as the tree gives it, made safe: the Rock Ridge name, or
// the ISO 9660 or Joliet identifier without its version (and an ISO 9660
// name without the dot of an empty extension).
void record_name_text(const unsigned char* record, unsigned size, bool joliet, char* out) {
  if (!joliet) {
    rock_ridge_name(record, size, out);
    if (out[0] != '\0') return;
  }
  const unsigned char* name = record + record_name;
  unsigned n = record[record_name_length];
  if (joliet) {
    unsigned units = n / 2;
    for (unsigned u = 0; u < units; ++u)
      if (name[2 * u] == 0 && name[2 * u + 1] == ';') units = u;
    safe_utf16(out, name, units, true);
    return;
  }
  for (unsigned i = 0; i < n; ++i)
    if (name[i] == ';') n = i;
  if (n > 1 && name[n - 1] == '.') --n;
  safe_text(out, name, n);
}

// parent/name in out, cut to the room there is.
void join(char* out, const char* parent, const char* name) {
  std::size_t at = std::min(std::strlen(parent), path_room - 1);
  std::memmove(out, parent, at);
  if (at < path_room - 1) out[at++] = '/';
  std::size_t n = std::min(std::strlen(name), path_room - 1 - at);
  std::memcpy(out + at, name, n);
  out[at + n] = '\0';
}

// The path of the directory at index of the queue, cut to the room there is.
void directory_path(const std::vector<directory>& queue, std::uint32_t index, char* out) {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = index; at != no_parent; at = queue[at].parent) chain.push_back(at);
  out[0] = '\0';
  char joined[path_room];
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (queue[*it].parent == no_parent) continue;  // the root has no name
    join(joined, out, names.data() + queue[*it].name);
    std::strcpy(out, joined);
  }
}

bool is_wanted(std::uint32_t extent) {
  auto at = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(extent, 0u));
  return at != wanted.end() && at->first == extent;
}

void found_file(std::uint32_t extent, std::uint32_t length, const char* path) {
  auto at = std::lower_bound(wanted.begin(), wanted.end(), std::make_pair(extent, 0u));
  for (; at != wanted.end() && at->first == extent; ++at) {
    boot_file& f = at->second < catalog_entry_total ? boot_files[at->second]
                                                    : other_files[at->second - catalog_entry_total];
    if (f.found) continue;
    f.found = true;
    f.length = length;
    std::strcpy(f.path, path);
    --still_wanted;
  }
}

// Reads the directory at index of the queue; queues its subdirectories
// not seen before. Returns false when the bound stops the walk.
bool read_directory(std::vector<directory>& queue, std::uint32_t index, bool joliet,
                    std::unordered_set<std::uint32_t>& seen) {
  const directory dir = queue[index];
  std::uint32_t sectors = (dir.length + sector_bytes - 1) / sector_bytes;
  char dir_path[path_room] = "";
  bool have_path = false;
  for (std::uint32_t done = 0; done < sectors;) {
    std::uint32_t k = std::min(sectors - done, buffer_sectors);
    if (tree_sectors_read + k > max_tree_sectors) return false;
    if (!read_sectors_at(k, std::uint64_t{dir.extent} + done)) return true;
    tree_sectors_read += k;
    for (std::uint32_t s = 0; s < k; ++s) {
      const unsigned char* sector = sector_buf + s * sector_bytes;
      // Records do not cross sectors; a zero length pads to the next one.
      for (unsigned at = 0; at + record_name < sector_bytes;) {
        const unsigned char* record = sector + at;
        unsigned size = record[0];
        if (size == 0) break;
        if (size < record_name + 1 || at + size > sector_bytes ||
            record_name + record[record_name_length] > size)
          break;
        at += size;
        unsigned name_length = record[record_name_length];
        if (name_length == 1 && record[record_name] <= 1) continue;  // itself, its parent
        std::uint32_t extent = le32(record + record_extent) + record[record_xar];
        std::uint32_t length = le32(record + record_length);
        bool is_directory = (record[record_flags] & flag_directory) != 0;
        // A file of no bytes has no extent of its own: genisoimage gives
        // it the next file's.
        if (!is_directory && (length == 0 || !is_wanted(extent))) continue;
        if (is_directory && !seen.insert(extent).second) continue;
        char name[path_room];
        record_name_text(record, size, joliet, name);
        if (is_directory) {
          auto offset = static_cast<std::uint32_t>(names.size());
          names.insert(names.end(), name, name + std::strlen(name) + 1);
          queue.push_back(directory{extent, length, index, offset});
          continue;
        }
        if (!have_path) directory_path(queue, index, dir_path);
        have_path = true;
        char path[path_room];
        join(path, dir_path, name);
        found_file(extent, length, path);
      }
    }
    done += k;
  }
  return true;
}

// Walks the tree whose root record is in the descriptor.
void walk_tree(const unsigned char* root, bool joliet) {
  std::vector<directory> queue;
  std::unordered_set<std::uint32_t> seen;
  names.assign(1, '\0');
  directory top{le32(root + record_extent) + root[record_xar], le32(root + record_length),
                no_parent, 0};
  seen.insert(top.extent);
  queue.push_back(top);
  for (std::size_t next = 0; next < queue.size() && still_wanted != 0; ++next) {
    if (!read_directory(queue, static_cast<std::uint32_t>(next), joliet, seen)) {
      tree_walk_bounded = true;
      return;
    }
  }
}

bool is_joliet(const unsigned char* d) {
  const unsigned char* e = d + descriptor_escapes;
  return e[0] == '%' && e[1] == '/' && (e[2] == '@' || e[2] == 'C' || e[2] == 'E');
}

}  // namespace

void find_boot_files(const std::uint32_t* sectors, unsigned count, boot_file* files) {
  wanted.clear();
  for (unsigned i = 0; i < catalog_entry_total; ++i) {
    boot_files[i] = boot_file{};
    wanted.emplace_back(catalog_entries[i].rba, i);
  }
  other_files = files;
  for (unsigned i = 0; i < count; ++i) {
    files[i] = boot_file{};
    wanted.emplace_back(sectors[i], catalog_entry_total + i);
  }
  std::sort(wanted.begin(), wanted.end());
  still_wanted = static_cast<unsigned>(wanted.size());
  tree_sectors_read = 0;
  tree_walk_bounded = false;
  // The root records of the primary and the Joliet descriptor.
  unsigned char roots[2][34];
  bool have[2] = {false, false};
  for (unsigned i = 0; i < max_descriptors; ++i) {
    if (!read_sectors(1, primary_descriptor_sector + i)) break;
    if (std::memcmp(sector_buf + 1, "CD001", 5) != 0) break;
    unsigned char type = sector_buf[0];
    if (type == terminator_descriptor) break;
    int tree = type == primary_descriptor                                  ? 0
               : type == supplementary_descriptor && is_joliet(sector_buf) ? 1
                                                                           : -1;
    if (tree >= 0 && !have[tree]) {
      std::memcpy(roots[tree], sector_buf + descriptor_root, sizeof roots[tree]);
      have[tree] = true;
    }
  }
  for (int tree = 0; tree < 2; ++tree)
    if (have[tree] && still_wanted != 0) walk_tree(roots[tree], tree == 1);
}

void print_file_line(const boot_file& file) {
  constexpr std::size_t room = 79 - 6 - 5 - 20;  // the indent, "file ", " (N bytes)"
  if (std::strlen(file.path) <= room)
    std::printf("      file %s (%lu bytes)\n", file.path, static_cast<unsigned long>(file.length));
  else
    std::printf("      file of %lu bytes:\n%s\n", static_cast<unsigned long>(file.length),
                file.path);
}
