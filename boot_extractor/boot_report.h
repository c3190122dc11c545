// The report of the chosen catalog entry: the default entry, or the one -e
// names.
#pragma once

#include "boot_extractor/catalog.h"
#include "boot_extractor/file_tree.h"
#include "boot_extractor/tarbok_status.h"

// Reads the boot record and catalog and prints the chosen entry (the default
// entry, or entry entry_number of the walk) into chosen; with -e, or for a
// UEFI default entry, file is its file on the disc, otherwise nullptr.
// Returns status_done, or the status of a failure after its message.
tarbok_status report_boot_entry(catalog_entry& chosen, const boot_file*& file);
