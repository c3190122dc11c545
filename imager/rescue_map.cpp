// The map of a rescued image file: its blocks in memory, which map_file
// writes and reads in the map file format of GNU ddrescue.
#include "imager/rescue_map.h"

#include <algorithm>
#include <vector>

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

bool map_has_new_finished() { return new_finished; }

std::size_t map_block_count() { return block_count(); }

map_run map_block(std::size_t i) { return block(i); }

void map_saved() { new_finished = false; }

void map_adopt(map_runs& runs) {
  // The runs become the blocks; their spare room is the gap.
  firsts.swap(runs.firsts);
  statuses.swap(runs.statuses);
  map_end = runs.end;
  gap_at = firsts.size();
  gap_size = std::min(firsts.capacity(), statuses.capacity()) - gap_at;
  firsts.resize(gap_at + gap_size);
  statuses.resize(gap_at + gap_size);
  new_finished = false;
}
