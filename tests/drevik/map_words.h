// Map files as the rescue tests read them: blocks and status line in sectors.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace map_words {

// A map's blocks in sectors, as "first+count status" words, e.g. "0+5+ 5+1-".
inline std::string blocks_of(const std::string& map_file_text) {
  std::istringstream in(map_file_text);
  std::string line, out;
  bool status_line_seen = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!status_line_seen) {
      status_line_seen = true;
      continue;
    }
    std::istringstream words(line);
    std::string pos, size, status;
    words >> pos >> size >> status;
    if (!out.empty()) out += ' ';
    out += std::to_string(std::stoull(pos, nullptr, 0) / 2048) + "+" +
           std::to_string(std::stoull(size, nullptr, 0) / 2048) + status;
  }
  return out;
}

// The status line's three words.
inline std::string status_line_of(const std::string& map_file_text) {
  std::istringstream in(map_file_text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string pos, status, pass;
    words >> pos >> status >> pass;
    return std::to_string(std::stoull(pos, nullptr, 0) / 2048) + " " + status + " " + pass;
  }
  return "";
}

}  // namespace map_words
