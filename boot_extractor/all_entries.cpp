// -e all: every entry of the catalog sized and written to a file of its own.
#include "boot_extractor/all_entries.h"

#include "boot_extractor/boot_image.h"
#include "boot_extractor/catalog.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/image_copy.h"
#include "boot_extractor/run_state.h"
#include "boot_extractor/source.h"
#include "common/report_failure.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Sizes and writes entry n. Returns its status after its one line; an
// image wholly past the end of the disc is not written.
tarbok_status extract_entry(unsigned n, std::vector<char>& name) {
  tarbok_status status = size_boot_image(catalog_entries[n - 1], &boot_files[n - 1]);
  if (status == status_read_write)
    return report_failure(status, "ERROR: entry %u: its image cannot be read.\n", n);
  if (status != status_done)
    return report_failure(status, "ERROR: entry %u: its UEFI image has no size.\n", n);
  std::uint64_t bytes = image_size;
  std::uint64_t whole = image_whole;
  // A cut image ends with its own status; its line says how much of it
  // there is.
  tarbok_status done = bytes < whole ? status_cut : status_done;
  if (out_name == nullptr || (bytes == 0 && whole != 0)) {
    std::printf("Entry %u: %llu bytes%s\n", n, static_cast<unsigned long long>(bytes),
                cut_note(bytes, whole));
    return done;
  }
  std::snprintf(name.data(), name.size(), "%s%u.img", out_name, n);
  switch (write_image(name.data())) {
    case image_copy_result::done:
      std::printf("Entry %u: %llu bytes saved in %s%s\n", n, static_cast<unsigned long long>(bytes),
                  name.data(), cut_note(bytes, whole));
      return done;
    case image_copy_result::cannot_create:
      return report_failure(status_cannot_create, "ERROR: entry %u: Cannot create %s.\n", n,
                            name.data());
    case image_copy_result::read_failed:
      return report_failure(status_read_write, "ERROR: entry %u: Read error!\n", n);
    case image_copy_result::write_failed:
      break;
  }
  return report_failure(status_read_write, "ERROR: entry %u: Write error!\n", n);
}

}  // namespace

tarbok_status extract_all_entries() {
  if (tarbok_status status = find_catalog(false)) return status;
  walk_catalog();
  find_boot_files();
  // The prefix, the number and ".img".
  std::vector<char> name((out_name != nullptr ? std::strlen(out_name) : 0) + 16);
  tarbok_status worst = status_done;
  for (unsigned n = 1; n <= catalog_entry_total; ++n) {
    tarbok_status status = extract_entry(n, name);
    if (status > worst) worst = status;
  }
  if (walk_damage.why != nullptr) {
    tarbok_status status = report_damage();
    if (status > worst) worst = status;
  }
  return worst;
}
