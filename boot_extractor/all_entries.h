// -e all: every entry of the catalog sized and written to a file of its own.
#pragma once

#include "boot_extractor/tarbok_status.h"

// Sizes every entry and, with out_name as a prefix, writes entry N to
// <prefix>N.img; one line for each. Returns the worst entry's status (the
// highest), the walk's damage counted as one.
tarbok_status extract_all_entries();
