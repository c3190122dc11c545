// The map of a rescued image file: its blocks in memory, written in the map
// file format of GNU ddrescue (positions and sizes in bytes on the disc) and
// read back for a resume.
#include "imager/rescue_map.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "disc_access/disc_access.h"
#include "imager/map_reader.h"

namespace {

struct map_block {
  std::uint32_t count;
  block_status status;
};

// By first sector: contiguous, no two neighbours of the same status. A map
// of a badly scratched disc holds a block for every other sector; a tree
// keeps each mark a matter of a few steps however many blocks there are.
using block_tree = std::map<std::uint32_t, map_block>;
block_tree blocks;
// Sectors were marked finished since the map was last saved or loaded.
bool new_finished = false;

std::uint32_t end_of(const block_tree::value_type& b) { return b.first + b.second.count; }

// The block holding sector, or the first after it.
block_tree::iterator block_from(std::uint32_t sector) {
  auto it = blocks.upper_bound(sector);
  if (it != blocks.begin() && end_of(*std::prev(it)) > sector) --it;
  return it;
}

// Makes sector the first of a block, when it lies inside one.
void split_at(std::uint32_t sector) {
  auto it = block_from(sector);
  if (it == blocks.end() || sector <= it->first) return;
  map_block tail{end_of(*it) - sector, it->second.status};
  it->second.count = sector - it->first;
  blocks.emplace_hint(std::next(it), sector, tail);
}

// Joins the block with its neighbours of the same status.
void merge_around(block_tree::iterator it) {
  auto next = std::next(it);
  if (next != blocks.end() && next->second.status == it->second.status) {
    it->second.count += next->second.count;
    blocks.erase(next);
  }
  if (it != blocks.begin()) {
    auto before = std::prev(it);
    if (before->second.status == it->second.status) {
      before->second.count += it->second.count;
      blocks.erase(it);
    }
  }
}

void append_block(block_tree& tree, std::uint32_t first, std::uint32_t count, block_status status) {
  if (count == 0) return;
  if (!tree.empty() && std::prev(tree.end())->second.status == status)
    std::prev(tree.end())->second.count += count;
  else
    tree.emplace_hint(tree.end(), first, map_block{count, status});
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
  for (const auto& [first, b] : blocks) {
    append_hex(text, sector_position(first));
    text += "  ";
    append_hex(text, sector_position(b.count));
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

// Longer lines than this are no map's: a file without line ends (of zeros,
// say) is refused after this much of it.
constexpr std::size_t longest_line = 65536;

// Reads the map file's lines into the map reader, piece by piece. False
// when the file cannot be opened or read, or holds a line too long.
bool read_lines(const char* name) {
  HANDLE file =
      CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static char piece[65536];
  std::string line;  // the part of a line that an earlier piece held
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, piece, sizeof piece, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    std::string_view rest(piece, got);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;
         rest.remove_prefix(end + 1)) {
      line.append(rest.substr(0, end));
      bool more = map_read_line(line);
      line.clear();
      if (!more) {
        CloseHandle(file);
        return true;
      }
    }
    line.append(rest);
    if (line.size() > longest_line) {
      ok = false;
      break;
    }
  }
  if (ok && !line.empty()) map_read_line(line);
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
  blocks.erase(blocks.lower_bound(first), blocks.lower_bound(end));
  merge_around(blocks.emplace(first, map_block{count, status}).first);
}

void map_replace(block_status from, block_status to) {
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (it->second.status == from) {
      if (to == block_status::finished) new_finished = true;
      it->second.status = to;
    }
    if (it != blocks.begin() && std::prev(it)->second.status == it->second.status) {
      std::prev(it)->second.count += it->second.count;
      it = blocks.erase(it);
    } else {
      ++it;
    }
  }
}

std::uint64_t map_count(block_status status) {
  std::uint64_t sectors = 0;
  for (const auto& [first, b] : blocks)
    if (b.status == status) sectors += b.count;
  return sectors;
}

bool map_next(block_status status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count) {
  for (auto it = block_from(from); it != blocks.end(); ++it) {
    if (it->second.status != status) continue;
    first = std::max(it->first, from);
    count = end_of(*it) - first;
    return true;
  }
  return false;
}

block_status map_status_at(std::uint32_t sector) { return block_from(sector)->second.status; }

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
  map_read_begin(first, length, file_bytes);
  if (!read_lines(name)) return map_load_result::unreadable;
  std::vector<map_run> runs;
  map_load_result result = map_read_end(runs);
  if (result != map_load_result::loaded) return result;
  blocks.clear();
  for (const map_run& r : runs)
    blocks.emplace_hint(blocks.end(), r.first, map_block{r.count, r.status});
  new_finished = false;
  return map_load_result::loaded;
}
