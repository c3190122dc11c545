// The list that -l prints.
#pragma once

#include "boot_extractor/tarbok_status.h"

// Prints the table of the catalog's entries (only entry entry_number when
// given), each sized as it would be extracted, and the system area. Returns
// status_done, or the status of a failure after its message.
tarbok_status list_boot_entries();
