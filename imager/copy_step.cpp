// The copy loop that every copy of drevik runs.
#include "imager/copy_step.h"

#include <algorithm>
#include <cstring>

#include "common/report_failure.h"
#include "imager/console/console.h"
#include "imager/disc_layout.h"
#include "imager/prompts.h"
#include "imager/run_state.h"

namespace {

bool read_chunk(const copy_params& p, std::uint32_t first, std::uint32_t count) {
  if (p.kind == copy_kind::read_back)
    return image_read(*p.file, first - p.file->start, sector_buf, count);
  return read_disc_sectors(count, first);
}

// The read error question says when the disc or the drive is gone.
const char* read_error_words() {
  return disc_gone() ? "Read error, drive not ready" : "Read error";
}

// A read error that nobody can answer ends the run; the message names the
// first sector of the chunk that does not read alone.
void report_unanswered_read(std::uint32_t first, std::uint32_t count) {
  std::uint32_t sector = first;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (read_disc_sectors(1, first + i)) continue;
    sector = first + i;
    break;
  }
  report_failure(status_aborted, "ERROR: Cannot read sector %s of %c:.\n", format_number(sector),
                 'A' + drive_index);
}

// After each chunk: Ctrl-C or Ctrl-Break ends the copy as ESC at a prompt
// does; a key typed pauses. Returns true when the copy ends here.
bool stop_after_chunk(const copy_observers& o) {
  bool key = key_typed();
  if (interrupted()) {
    progress_before_prompt();
    return true;
  }
  if (!key) return false;
  if (o.before_pause != nullptr && !o.before_pause(o.context)) return true;
  return ask_abort("Paused", "continue");
}

}  // namespace

copy_result copy_sectors(const copy_params& p) {
  static const copy_observers none{};
  const copy_observers& o = p.observers != nullptr ? *p.observers : none;
  copy_result r{status_done, 0, 0, 0};
  while (r.done < p.count) {
    if (p.progress_total != 0) show_progress(p.progress_done + r.done, p.progress_total);
    std::uint32_t left = p.count - r.done;
    std::uint32_t count = left < p.chunk ? left : p.chunk;
    if (p.aligned && p.direction == copy_direction::forward)
      count = std::min(left, p.chunk - (p.first + r.done) % p.chunk);
    if (p.aligned && p.direction == copy_direction::backward && (p.first + left) % p.chunk != 0)
      count = std::min(left, (p.first + left) % p.chunk);
    std::uint32_t first =
        p.direction == copy_direction::forward ? p.first + r.done : p.first + left - count;
    if (o.before_chunk != nullptr) o.before_chunk(o.context, first, count);
    bool read = false;
    if (p.on_failure == read_failure::ask) {
      read = retry_until_esc(read_error_words, [&] { return read_chunk(p, first, count); });
      if (!read) {
        if (p.kind != copy_kind::read_back && aborted_without_keyboard())
          report_unanswered_read(first, count);
        r.status = status_aborted;
        return r;
      }
    } else {
      read = read_chunk(p, first, count);
      if (!read && p.on_failure == read_failure::stop) {
        r.failed_first = first;
        r.failed_count = count;
        return r;
      }
      if (!read) std::memset(sector_buf, 0, std::size_t{count} * sector_bytes);
    }
    if (p.kind == copy_kind::disc_to_image &&
        !image_write(*p.file, first - p.file->start, sector_buf, count)) {
      r.status = status_aborted;
      return r;
    }
    if (o.after_chunk != nullptr && !o.after_chunk(o.context, first, count, read)) {
      r.status = status_aborted;
      return r;
    }
    r.done += count;
    if (stop_after_chunk(o)) {
      r.status = status_aborted;
      return r;
    }
    if (!read && p.on_failure == read_failure::zeros_then_stop) {
      r.failed_first = first;
      r.failed_count = count;
      return r;
    }
  }
  return r;
}
