// The map file: the text of a rescue map in the format of GNU ddrescue,
// written whole and flushed, read strictly line by line, and loaded as the
// map of one image file. A map that a corrupt or foreign file would turn
// into a success is refused rather than trusted.
#include "imager/map_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "disc_access/disc_access.h"

namespace {

// The status line of the map last loaded.
map_status_line loaded_status;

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
  for (std::size_t i = 0; i < map_block_count(); ++i) {
    const map_run b = map_block(i);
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

// Up to max_words words of the line, in words; '#' at the start of a line
// or after white space starts a comment. Returns how many there are,
// max_words when there are that many or more.
constexpr std::size_t max_words = 4;
std::size_t line_words(std::string_view line, std::string_view (&words)[max_words]) {
  std::size_t n = 0;
  std::size_t i = 0, end = line.size();
  while (i < end && n < max_words) {
    while (i < end && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i >= end || line[i] == '#') break;
    std::size_t word = i;
    while (i < end && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    words[n++] = line.substr(word, i - word);
  }
  return n;
}

// A non-negative integer as a C++ constant writes it (decimal, 0x hex, 0
// octal), the whole word and nothing else, within 64 bits.
bool read_integer(std::string_view word, std::uint64_t& value) {
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  std::string text(word);  // ends in a terminator, where strtoull stops at the latest
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && end == text.c_str() + text.size();
}

bool read_decimal(std::string_view word) {
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

// The value of a word of digits; one past 32 bits reads as the largest.
unsigned decimal_capped(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) value = std::min<std::uint64_t>(value * 10 + unsigned(c - '0'), ~0u);
  return static_cast<unsigned>(value);
}

// One of the allowed characters; strchr alone would also find the
// terminator, so NUL is refused first.
bool read_status_char(std::string_view word, const char* allowed) {
  return word.size() == 1 && word[0] != '\0' && std::strchr(allowed, word[0]) != nullptr;
}

// How far a status has come: a sector shared by two blocks takes the lesser.
int progress_of(block_status status) {
  constexpr block_status order[] = {block_status::untried, block_status::untrimmed,
                                    block_status::unscraped, block_status::bad,
                                    block_status::finished};
  int rank = 0;
  while (order[rank] != status) ++rank;
  return rank;
}

// Appends sectors first .. first + count - 1 of status; the first of them
// may be the last sector of the list already, when a block ended inside it.
void append_run(map_runs& runs, std::uint32_t first, std::uint32_t count, block_status status) {
  if (count == 0) return;
  if (!runs.firsts.empty() && runs.end > first) {
    block_status shared = runs.statuses.back();
    if (progress_of(status) < progress_of(shared)) shared = status;
    if (--runs.end == runs.firsts.back()) {
      runs.firsts.pop_back();
      runs.statuses.pop_back();
    }
    append_run(runs, first, 1, shared);
    ++first;
    --count;
    if (count == 0) return;
  }
  if (runs.firsts.empty() || runs.statuses.back() != status) {
    runs.firsts.push_back(first);
    runs.statuses.push_back(status);
  }
  runs.end = first + count;
}

// The map being read: what it is to be the map of, and how far it has come.
struct map_reading {
  std::uint32_t first = 0, length = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t low = 0, high = 0;  // the file's sectors as bytes on the disc
  bool unreadable = false;          // no map file: the lines after it do not matter
  bool status_line = false, any_block = false;
  bool fits = true;       // every block so far lies in the file's sectors
  std::uint64_t end = 0;  // where the last block ended
  map_status_line status;
  map_runs runs;
};
map_reading reading;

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

bool map_save(const char* name, std::uint64_t position, block_status phase, unsigned pass) {
  // Written whole under another name first, so that an interruption leaves
  // the old map or the new one, never half of one.
  std::string temporary = std::string(name) + ".tmp";
  if (!write_flushed(temporary.c_str(), position, phase, pass)) return false;
  if (!MoveFileExA(temporary.c_str(), name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  map_saved();
  return true;
}

void map_read_begin(std::uint32_t first, std::uint32_t length, std::uint64_t file_bytes) {
  reading = map_reading{};
  reading.first = first;
  reading.length = length;
  reading.file_bytes = file_bytes;
  reading.low = sector_position(first);
  reading.high = reading.low + sector_position(length);
}

void map_read_reserve(std::uint64_t file_bytes) {
  auto runs = static_cast<std::size_t>(std::min<std::uint64_t>(file_bytes / 26, reading.length));
  reading.runs.firsts.reserve(runs);
  reading.runs.statuses.reserve(runs);
}

bool map_read_line(std::string_view line) {
  map_reading& m = reading;
  if (m.unreadable) return false;
  std::string_view words[max_words];
  std::size_t n = line_words(line, words);
  std::uint64_t position = 0, size = 0;
  if (n == 0) return true;
  if (!m.status_line) {
    m.status_line = true;
    m.unreadable = (n != 2 && n != 3) || !read_integer(words[0], position) ||
                   !read_status_char(words[1], "?*/-FG+") || (n == 3 && !read_decimal(words[2]));
    if (m.unreadable) return false;
    m.status.position = position;
    m.status.phase = static_cast<block_status>(words[1][0]);
    if (n == 3) m.status.pass = decimal_capped(words[2]);
    return true;
  }
  m.unreadable = n != 3 || !read_integer(words[0], position) || !read_integer(words[1], size) ||
                 !read_status_char(words[2], "?*/-+") || size > ~std::uint64_t{0} - position ||
                 (m.any_block && position != m.end);
  if (m.unreadable) return false;
  if (!m.any_block && position != m.low) m.fits = false;
  m.any_block = true;
  m.end = position + size;
  if (m.end > m.high) m.fits = false;
  // Read on past a misfit: a map that is no map file says so first. A block
  // of size 0 covers nothing, not even the sector it stands in.
  if (!m.fits || size == 0) return true;
  auto from = static_cast<std::uint32_t>(position / sector_bytes);
  auto to = static_cast<std::uint32_t>((m.end + sector_bytes - 1) / sector_bytes);
  append_run(m.runs, from, to - from, static_cast<block_status>(words[2][0]));
  return true;
}

map_load_result map_read_end(map_runs& runs, map_status_line& status) {
  map_reading& m = reading;
  runs = map_runs{};
  status = m.status;
  if (m.unreadable) return map_load_result::unreadable;
  // Nothing known yet: every sector is still to be tried.
  if (!m.any_block) {
    if (m.length != 0) {
      runs.firsts.push_back(m.first);
      runs.statuses.push_back(block_status::untried);
    }
    runs.end = m.first + m.length;
    return map_load_result::loaded;
  }
  if (!m.fits || m.end != m.high) return map_load_result::misfit;
  // What the map calls finished must be in the file.
  const map_runs& r = m.runs;
  for (std::size_t i = 0; i < r.firsts.size(); ++i) {
    std::uint32_t end = i + 1 < r.firsts.size() ? r.firsts[i + 1] : r.end;
    if (r.statuses[i] == block_status::finished && sector_position(end - m.first) > m.file_bytes)
      return map_load_result::misfit;
  }
  std::swap(runs, m.runs);
  return map_load_result::loaded;
}

map_status_line map_loaded_status() { return loaded_status; }

map_load_result load_map(const char* name, std::uint32_t first, std::uint32_t length,
                         std::uint64_t file_bytes) {
  if (_access(name, 0) != 0) return map_load_result::missing;
  map_read_begin(first, length, file_bytes);
  if (!read_lines(name)) return map_load_result::unreadable;
  map_runs runs;
  map_load_result result = map_read_end(runs, loaded_status);
  if (result == map_load_result::loaded) map_adopt(runs);
  return result;
}
