// The strict reader of map files: a map that a corrupt or foreign file would
// turn into a success is refused rather than trusted.
#include "imager/map_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "disc_access/disc_access.h"

namespace {

// Up to max_words words of the line text[at .. end), in words; '#' at the
// start of a line or after white space starts a comment. Returns how many
// there are, max_words when there are that many or more.
constexpr std::size_t max_words = 4;
std::size_t line_words(const std::string& text, std::size_t at, std::size_t end,
                       std::string_view (&words)[max_words]) {
  std::size_t n = 0;
  std::size_t i = at;
  while (i < end && n < max_words) {
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= end || text[i] == '#') break;
    std::size_t word = i;
    while (i < end && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    words[n++] = std::string_view(text).substr(word, i - word);
  }
  return n;
}

// A non-negative integer as a C++ constant writes it (decimal, 0x hex, 0
// octal), the whole word and nothing else, within 64 bits. The word stands
// in the map's text before white space or the text's end, where strtoull
// stops.
bool read_integer(std::string_view word, std::uint64_t& value) {
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(word.data(), &end, 0);
  return errno == 0 && end == word.data() + word.size();
}

bool read_decimal(std::string_view word) {
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !word.empty();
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
void append_run(std::vector<map_run>& runs, std::uint32_t first, std::uint32_t count,
                block_status status) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().first + runs.back().count > first) {
    block_status shared = runs.back().status;
    if (progress_of(status) < progress_of(shared)) shared = status;
    if (--runs.back().count == 0) runs.pop_back();
    append_run(runs, first, 1, shared);
    ++first;
    --count;
    if (count == 0) return;
  }
  if (!runs.empty() && runs.back().status == status)
    runs.back().count += count;
  else
    runs.push_back({first, count, status});
}

}  // namespace

map_load_result read_map_text(const std::string& text, std::uint32_t first, std::uint32_t length,
                              std::uint64_t file_bytes, std::vector<map_run>& runs) {
  runs.clear();
  std::uint64_t low = std::uint64_t{first} * sector_bytes;
  std::uint64_t high = low + std::uint64_t{length} * sector_bytes;
  // Line by line, each block turned into runs at once: the memory taken is
  // that of the runs, however many blocks (of size 0, say) the map holds.
  bool status_line = false, any_block = false;
  bool fits = true;       // every block so far lies in sectors first .. first + length - 1
  std::uint64_t end = 0;  // where the last block ended
  std::string_view words[max_words];
  for (std::size_t at = 0; at < text.size();) {
    std::size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) line_end = text.size();
    std::size_t n = line_words(text, at, line_end, words);
    at = line_end + 1;
    std::uint64_t position = 0, size = 0;
    if (n == 0) continue;
    if (!status_line) {
      if ((n != 2 && n != 3) || !read_integer(words[0], position) ||
          !read_status_char(words[1], "?*/-FG+") || (n == 3 && !read_decimal(words[2])))
        return map_load_result::unreadable;
      status_line = true;
      continue;
    }
    if (n != 3 || !read_integer(words[0], position) || !read_integer(words[1], size) ||
        !read_status_char(words[2], "?*/-+"))
      return map_load_result::unreadable;
    if (size > ~std::uint64_t{0} - position) return map_load_result::unreadable;
    if (any_block && position != end) return map_load_result::unreadable;
    if (!any_block && position != low) fits = false;
    any_block = true;
    end = position + size;
    if (end > high) fits = false;
    // Read on past a misfit: a map that is no map file says so first. A
    // block of size 0 covers nothing, not even the sector it stands in.
    if (!fits || size == 0) continue;
    auto from = static_cast<std::uint32_t>(position / sector_bytes);
    auto to = static_cast<std::uint32_t>((end + sector_bytes - 1) / sector_bytes);
    append_run(runs, from, to - from, static_cast<block_status>(words[2][0]));
  }

  // Nothing known yet: every sector is still to be tried.
  if (!any_block) {
    if (length != 0) runs.push_back({first, length, block_status::untried});
    return map_load_result::loaded;
  }
  if (!fits || end != high) {
    runs.clear();
    return map_load_result::misfit;
  }
  // What the map calls finished must be in the file.
  for (const map_run& r : runs)
    if (r.status == block_status::finished &&
        std::uint64_t{r.first - first + r.count} * sector_bytes > file_bytes) {
      runs.clear();
      return map_load_result::misfit;
    }
  return map_load_result::loaded;
}
