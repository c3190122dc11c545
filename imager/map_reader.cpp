// The strict reader of map files: a map that a corrupt or foreign file would
// turn into a success is refused rather than trusted.
#include "imager/map_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "disc_access/disc_access.h"

namespace {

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

}  // namespace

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
