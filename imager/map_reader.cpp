// The strict reader of map files: a map that a corrupt or foreign file would
// turn into a success is refused rather than trusted.
#include "imager/map_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "disc_access/disc_access.h"

namespace {

// The words of the map's lines that are not comments: '#' at the start of a
// line or after white space starts a comment.
std::vector<std::vector<std::string>> map_lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> words;
    std::size_t i = at;
    while (i < end) {
      while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      if (i >= end || text[i] == '#') break;
      std::size_t word = i;
      while (i < end && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      words.emplace_back(text, word, i - word);
    }
    if (!words.empty()) lines.push_back(std::move(words));
    at = end + 1;
  }
  return lines;
}

// A non-negative integer as a C++ constant writes it (decimal, 0x hex, 0
// octal), the whole word and nothing else, within 64 bits.
bool read_integer(const std::string& word, std::uint64_t& value) {
  if (word.empty() || !std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoull(word.c_str(), &end, 0);
  return errno == 0 && end == word.c_str() + word.size();
}

bool read_decimal(const std::string& word) {
  for (char c : word)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

// One of the allowed characters; strchr alone would also find the
// terminator, so NUL is refused first.
bool read_status_char(const std::string& word, const char* allowed) {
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
  std::vector<std::vector<std::string>> lines = map_lines(text);
  runs.clear();
  std::uint64_t value = 0;
  if (!lines.empty()) {
    const std::vector<std::string>& head = lines[0];
    if ((head.size() != 2 && head.size() != 3) || !read_integer(head[0], value) ||
        !read_status_char(head[1], "?*/-FG+") || (head.size() == 3 && !read_decimal(head[2])))
      return map_load_result::unreadable;
  }

  struct byte_block {
    std::uint64_t position, end;
    block_status status;
  };
  std::vector<byte_block> blocks;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string>& words = lines[i];
    byte_block b{};
    std::uint64_t size = 0;
    if (words.size() != 3 || !read_integer(words[0], b.position) || !read_integer(words[1], size) ||
        !read_status_char(words[2], "?*/-+"))
      return map_load_result::unreadable;
    b.status = static_cast<block_status>(words[2][0]);
    if (size > ~std::uint64_t{0} - b.position) return map_load_result::unreadable;
    b.end = b.position + size;
    if (!blocks.empty() && blocks.back().end != b.position) return map_load_result::unreadable;
    blocks.push_back(b);
  }

  // Nothing known yet: every sector is still to be tried.
  if (blocks.empty()) {
    if (length != 0) runs.push_back({first, length, block_status::untried});
    return map_load_result::loaded;
  }
  std::uint64_t low = std::uint64_t{first} * sector_bytes;
  std::uint64_t high = low + std::uint64_t{length} * sector_bytes;
  if (blocks.front().position != low || blocks.back().end != high) return map_load_result::misfit;
  for (const byte_block& b : blocks) {
    auto from = static_cast<std::uint32_t>(b.position / sector_bytes);
    auto to = static_cast<std::uint32_t>((b.end + sector_bytes - 1) / sector_bytes);
    append_run(runs, from, to - from, b.status);
  }
  // What the map calls finished must be in the file.
  for (const map_run& r : runs)
    if (r.status == block_status::finished &&
        std::uint64_t{r.first - first + r.count} * sector_bytes > file_bytes)
      return map_load_result::misfit;
  return map_load_result::loaded;
}
