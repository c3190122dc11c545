// The map of a rescued image file: its blocks in memory, written in the map
// file format of GNU ddrescue (positions and sizes in bytes on the disc) and
// read back for a resume.
#include "imager/rescue_map.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "disc_access/disc_access.h"
#include "imager/map_reader.h"

namespace {

// The blocks by first sector, contiguous, no two neighbours of the same
// status: the first sector and the status of each (5 bytes a block; a block
// ends where the next begins, the last at map_end), in two arrays with a gap
// at the same place: blocks 0 .. gap_at - 1 stand before the gap, the rest
// after it. A mark replaces a few blocks at the gap, and the gap moves to the
// place of each mark, so the rescue's marks, which go through the disc in
// order, cost a few steps each however many blocks a badly scratched disc
// leaves (a block for every other sector).
std::vector<std::uint32_t> firsts;
std::vector<block_status> statuses;
std::uint32_t map_end = 0;
std::size_t gap_at = 0, gap_size = 0;
// Sectors were marked finished since the map was last saved or loaded.
bool new_finished = false;
// The status line of the map last loaded.
map_status_line loaded_status;

std::size_t block_count() { return firsts.size() - gap_size; }
std::size_t place(std::size_t i) { return i < gap_at ? i : i + gap_size; }
std::uint32_t first_of(std::size_t i) { return firsts[place(i)]; }
map_run block(std::size_t i) {
  std::uint32_t first = first_of(i);
  std::uint32_t end = i + 1 < block_count() ? first_of(i + 1) : map_end;
  return {first, end - first, statuses[place(i)]};
}
std::uint32_t end_of(const map_run& b) { return b.first + b.count; }

// Moves the part of the array from .. to - 1 to begin at at.
template <typename T>
void shift(std::vector<T>& array, std::size_t from, std::size_t to, std::size_t at) {
  auto base = array.begin();
  auto d = [](std::size_t n) { return static_cast<std::ptrdiff_t>(n); };
  if (at > from)
    std::move_backward(base + d(from), base + d(to), base + d(at + (to - from)));
  else
    std::move(base + d(from), base + d(to), base + d(at));
}

// The gap before block to.
void move_gap(std::size_t to) {
  if (to < gap_at) {
    shift(firsts, to, gap_at, to + gap_size);
    shift(statuses, to, gap_at, to + gap_size);
  } else {
    shift(firsts, gap_at + gap_size, to + gap_size, gap_at);
    shift(statuses, gap_at + gap_size, to + gap_size, gap_at);
  }
  gap_at = to;
}

// The array with room in its gap for room blocks.
template <typename T>
void widen(std::vector<T>& array, std::size_t room) {
  std::vector<T> wider(block_count() + room);
  auto d = [](std::size_t n) { return static_cast<std::ptrdiff_t>(n); };
  std::copy(array.begin(), array.begin() + d(gap_at), wider.begin());
  std::copy(array.begin() + d(gap_at + gap_size), array.end(), wider.begin() + d(gap_at + room));
  array.swap(wider);
}

// Room in the gap for at least n blocks: half as many again as there are.
void widen_gap(std::size_t n) {
  std::size_t room = std::max(n, block_count() / 2 + 16);
  widen(firsts, room);
  widen(statuses, room);
  gap_size = room;
}

// Blocks from .. to - 1 become the n blocks of put, which cover the same
// sectors.
void replace_blocks(std::size_t from, std::size_t to, const map_run* put, std::size_t n) {
  move_gap(to);
  gap_at = from;
  gap_size += to - from;
  if (gap_size < n) widen_gap(n);
  for (std::size_t i = 0; i < n; ++i) {
    firsts[gap_at + i] = put[i].first;
    statuses[gap_at + i] = put[i].status;
  }
  gap_at += n;
  gap_size -= n;
}

// The block holding sector: the last that starts at or before it (the first
// block when none does).
std::size_t block_index(std::uint32_t sector) {
  std::size_t low = 0, high = block_count();  // the answer lies in low .. high - 1
  while (high - low > 1) {
    std::size_t mid = low + (high - low) / 2;
    if (first_of(mid) <= sector)
      low = mid;
    else
      high = mid;
  }
  return low;
}

// Joins the neighbours of the same status among the n blocks of list; returns
// how many are left.
std::size_t join_alike(map_run* list, std::size_t n) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (list[i].count == 0) continue;
    if (kept != 0 && list[kept - 1].status == list[i].status)
      list[kept - 1].count += list[i].count;
    else
      list[kept++] = list[i];
  }
  return kept;
}

void append_hex(char*& out, std::uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n < 8) digits[n++] = '0';
  *out++ = '0';
  *out++ = 'x';
  while (n > 0) *out++ = digits[--n];
}

// The map file written in pieces of 64 KiB, so that a map of many blocks
// needs no more memory than one piece besides the blocks.
struct map_writer {
  HANDLE file;
  bool ok = true;
  char piece[65536];
  std::size_t used = 0;
  void flush() {
    DWORD written = 0;
    if (ok && used != 0)
      ok = WriteFile(file, piece, static_cast<DWORD>(used), &written, nullptr) && written == used;
    used = 0;
  }
  // Room for a line of up to 128 bytes.
  char* line() {
    if (sizeof piece - used < 128) flush();
    return piece + used;
  }
  void put(const char* text) {
    char* out = line();
    while (*text != '\0') *out++ = *text++;
    used = static_cast<std::size_t>(out - piece);
  }
};

// The map file's text: a heading, the status line, the blocks.
void write_map_text(map_writer& w, std::uint64_t position, block_status phase, unsigned pass) {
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
  w.put("# Mapfile. Created by drevik " RELEASE_VERSION "\n# ");
  w.put(heading);
  w.put("\n# current_pos  current_status  current_pass\n");
  char* out = w.line();
  append_hex(out, position);
  w.used = static_cast<std::size_t>(out - w.piece);
  const char status[] = {' ', ' ', ' ', ' ', ' ', static_cast<char>(phase), '\0'};
  w.put(status);
  w.put(("               " + std::to_string(pass) + "\n").c_str());
  w.put("#      pos        size  status\n");
  for (std::size_t i = 0; i < block_count(); ++i) {
    const map_run b = block(i);
    out = w.line();
    append_hex(out, sector_position(b.first));
    *out++ = ' ';
    *out++ = ' ';
    append_hex(out, sector_position(b.count));
    *out++ = ' ';
    *out++ = ' ';
    *out++ = static_cast<char>(b.status);
    *out++ = '\n';
    w.used = static_cast<std::size_t>(out - w.piece);
  }
}

// Writes the map as the whole file and flushes it to the disk.
bool write_flushed(const char* name, std::uint64_t position, block_status phase, unsigned pass) {
  HANDLE file = CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static map_writer w;
  w.file = file;
  w.ok = true;
  w.used = 0;
  write_map_text(w, position, phase, pass);
  w.flush();
  bool ok = w.ok && FlushFileBuffers(file);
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
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low != INVALID_FILE_SIZE || GetLastError() == NO_ERROR)
    map_read_reserve(std::uint64_t{high} << 32 | low);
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
      // A line too long is refused wherever it ends, in this piece or later.
      if (line.size() + end > longest_line) {
        CloseHandle(file);
        return false;
      }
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
  firsts.clear();
  statuses.clear();
  if (length != 0) {
    firsts.push_back(first);
    statuses.push_back(status);
  }
  map_end = first + length;
  gap_at = firsts.size();
  gap_size = 0;
  new_finished = status == block_status::finished && length != 0;
}

void map_mark(std::uint32_t first, std::uint32_t count, block_status status) {
  if (count == 0) return;
  if (status == block_status::finished) new_finished = true;
  std::uint32_t end = first + count;
  std::size_t from = block_index(first), to = block_index(end - 1) + 1;
  // The blocks around the mark, cut at its edges, joined where alike.
  map_run list[5];
  std::size_t n = 0;
  if (from > 0) list[n++] = block(--from);
  const map_run low = block(block_index(first));
  const map_run high = block(to - 1);
  list[n++] = {low.first, first - low.first, low.status};
  list[n++] = {first, count, status};
  list[n++] = {end, end_of(high) - end, high.status};
  if (to < block_count()) list[n++] = block(to++);
  replace_blocks(from, to, list, join_alike(list, n));
}

void map_replace(block_status from, block_status to) {
  move_gap(block_count());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < gap_at; ++i) {
    if (statuses[i] == from) {
      if (to == block_status::finished) new_finished = true;
      statuses[i] = to;
    }
    if (kept != 0 && statuses[kept - 1] == statuses[i]) continue;
    firsts[kept] = firsts[i];
    statuses[kept++] = statuses[i];
  }
  gap_size += gap_at - kept;
  gap_at = kept;
}

std::uint64_t map_count(block_status status) {
  std::uint64_t sectors = 0;
  for (std::size_t i = 0; i < block_count(); ++i)
    if (statuses[place(i)] == status) sectors += block(i).count;
  return sectors;
}

bool map_next(block_status status, std::uint32_t from, std::uint32_t& first, std::uint32_t& count) {
  for (std::size_t i = block_count() == 0 ? 0 : block_index(from); i < block_count(); ++i) {
    const map_run b = block(i);
    if (b.status != status || end_of(b) <= from) continue;
    first = std::max(b.first, from);
    count = end_of(b) - first;
    return true;
  }
  return false;
}

block_status map_status_at(std::uint32_t sector) { return statuses[place(block_index(sector))]; }

bool map_save(const char* name, std::uint64_t position, block_status phase, unsigned pass) {
  // Written whole under another name first, so that an interruption leaves
  // the old map or the new one, never half of one.
  std::string temporary = std::string(name) + ".tmp";
  if (!write_flushed(temporary.c_str(), position, phase, pass)) return false;
  if (!MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  new_finished = false;
  return true;
}

bool map_has_new_finished() { return new_finished; }

map_status_line map_loaded_status() { return loaded_status; }

map_load_result load_map(const char* name, std::uint32_t first, std::uint32_t length,
                         std::uint64_t file_bytes) {
  if (_access(name, 0) != 0) return map_load_result::missing;
  map_read_begin(first, length, file_bytes);
  if (!read_lines(name)) return map_load_result::unreadable;
  map_runs runs;
  map_load_result result = map_read_end(runs, loaded_status);
  if (result != map_load_result::loaded) return result;
  // The runs become the blocks; their spare room is the gap.
  firsts.swap(runs.firsts);
  statuses.swap(runs.statuses);
  map_end = runs.end;
  gap_at = firsts.size();
  gap_size = std::min(firsts.capacity(), statuses.capacity()) - gap_at;
  firsts.resize(gap_at + gap_size);
  statuses.resize(gap_at + gap_size);
  new_finished = false;
  return map_load_result::loaded;
}
