// The map of a rescued image file: its blocks in memory, written in the map
// file format of GNU ddrescue (positions and sizes in bytes on the disc) and
// read back for a resume.
#include "imager/rescue_map.h"

#include <algorithm>
#include <string>
#include <vector>

#include "disc_access/disc_access.h"
#include "imager/map_reader.h"

namespace {

struct map_block {
  std::uint32_t first;  // disc sector
  std::uint32_t count;
  block_status status;
};

// Contiguous, sorted, no two neighbours of the same status.
std::vector<map_block> blocks;
// Sectors were marked finished since the map was last saved or loaded.
bool new_finished = false;

std::uint32_t end_of(const map_block& b) { return b.first + b.count; }

// Index of the block holding sector, or blocks.size() past the end.
std::size_t block_at(std::uint32_t sector) {
  auto it = std::upper_bound(blocks.begin(), blocks.end(), sector,
                             [](std::uint32_t s, const map_block& b) { return s < b.first; });
  return it == blocks.begin() ? 0 : static_cast<std::size_t>(it - blocks.begin()) - 1;
}

// Makes sector the first of a block, when it lies inside one.
void split_at(std::uint32_t sector) {
  if (blocks.empty()) return;
  std::size_t i = block_at(sector);
  map_block& b = blocks[i];
  if (sector <= b.first || sector >= end_of(b)) return;
  map_block tail{sector, end_of(b) - sector, b.status};
  b.count = sector - b.first;
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
}

// Joins block i with its neighbours of the same status.
void merge_around(std::size_t i) {
  if (i + 1 < blocks.size() && blocks[i + 1].status == blocks[i].status) {
    blocks[i].count += blocks[i + 1].count;
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  }
  if (i > 0 && blocks[i - 1].status == blocks[i].status) {
    blocks[i - 1].count += blocks[i].count;
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void append_block(std::vector<map_block>& list, std::uint32_t first, std::uint32_t count,
                  block_status status) {
  if (count == 0) return;
  if (!list.empty() && list.back().status == status)
    list.back().count += count;
  else
    list.push_back({first, count, status});
}

void append_hex(std::string& text, std::uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < 8) digits[n++] = '0';
  text += "0x";
  while (n > 0) text += digits[--n];
}

// The map file's text: a heading, the status line, the blocks.
std::string map_text(std::uint64_t position, block_status phase, unsigned pass) {
  struct phase_name {
    block_status phase;
    const char* name;
  };
  static const phase_name phase_names[] = {{block_status::untried, "Copying"},
                                           {block_status::untrimmed, "Trimming failed chunks"},
                                           {block_status::unscraped, "Scraping failed chunks"},
                                           {block_status::bad, "Retrying bad sectors"},
                                           {block_status::finished, "Finished"}};
  const char* heading = "";
  for (const phase_name& p : phase_names)
    if (p.phase == phase) heading = p.name;
  std::string text = "# Mapfile. Created by drevik " RELEASE_VERSION "\n# ";
  text += heading;
  text += "\n# current_pos  current_status  current_pass\n";
  append_hex(text, position);
  text += "     ";
  text += static_cast<char>(phase);
  text += "               " + std::to_string(pass) + "\n#      pos        size  status\n";
  for (const map_block& b : blocks) {
    append_hex(text, std::uint64_t{b.first} * sector_bytes);
    text += "  ";
    append_hex(text, std::uint64_t{b.count} * sector_bytes);
    text += "  ";
    text += static_cast<char>(b.status);
    text += '\n';
  }
  return text;
}

// Writes text as the whole file and flushes it to the disk.
bool write_flushed(const char* name, const std::string& text) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  return ok;
}

// The whole file as text; false when it cannot be opened or read.
bool read_whole(const char* name, std::string& text) {
  HANDLE file =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  bool ok = high == 0 && size != INVALID_FILE_SIZE;
  if (ok) {
    text.assign(size, '\0');
    DWORD got = 0;
    ok = size == 0 || (ReadFile(file, text.data(), size, &got, nullptr) && got == size);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace

void map_reset(std::uint32_t first, std::uint32_t length, block_status status) {
  blocks.clear();
  append_block(blocks, first, length, status);
  new_finished = status == block_status::finished && length != 0;
}

void map_mark(std::uint32_t first, std::uint32_t count, block_status status) {
  if (count == 0) return;
  if (status == block_status::finished) new_finished = true;
  std::uint32_t end = first + count;
  split_at(first);
  split_at(end);
  std::size_t i = block_at(first);
  std::size_t j = i;
  while (j < blocks.size() && blocks[j].first < end) ++j;
  blocks[i] = {first, count, status};
  blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1,
               blocks.begin() + static_cast<std::ptrdiff_t>(j));
  merge_around(i);
}

void map_replace(block_status from, block_status to) {
  std::vector<map_block> merged;
  for (const map_block& b : blocks) {
    if (b.status == from && to == block_status::finished) new_finished = true;
    append_block(merged, b.first, b.count, b.status == from ? to : b.status);
  }
  blocks.swap(merged);
}

std::uint64_t map_count(block_status status) {
  std::uint64_t sectors = 0;
  for (const map_block& b : blocks)
    if (b.status == status) sectors += b.count;
  return sectors;
}

bool map_next(block_status status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count) {
  for (std::size_t i = block_at(from); i < blocks.size(); ++i) {
    const map_block& b = blocks[i];
    if (b.status != status || end_of(b) <= from) continue;
    first = std::max(b.first, from);
    count = end_of(b) - first;
    return true;
  }
  return false;
}

block_status map_status_at(std::uint32_t sector) { return blocks[block_at(sector)].status; }

bool map_save(const char* name, std::uint64_t position, block_status phase, unsigned pass) {
  // Written whole under another name first, so that an interruption leaves
  // the old map or the new one, never half of one.
  std::string temporary = std::string(name) + ".tmp";
  if (!write_flushed(temporary.c_str(), map_text(position, phase, pass))) return false;
  if (!MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  new_finished = false;
  return true;
}

bool map_has_new_finished() { return new_finished; }

map_load_result load_map(const char* name, std::uint32_t first, std::uint32_t length,
                         std::uint64_t file_bytes) {
  if (_access(name, 0) != 0) return map_load_result::missing;
  std::string text;
  if (!read_whole(name, text)) return map_load_result::unreadable;
  std::vector<map_run> runs;
  map_load_result result = read_map_text(text, first, length, file_bytes, runs);
  if (result != map_load_result::loaded) return result;
  blocks.clear();
  for (const map_run& r : runs) blocks.push_back({r.first, r.count, r.status});
  new_finished = false;
  return map_load_result::loaded;
}
