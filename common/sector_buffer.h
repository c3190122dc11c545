// The transfer buffer that both programs read every sector into.
#pragma once

// Allocates sector_buf (sector_buf_bytes) unless a run before this one in
// the process already did. Returns false after the message when there is
// not enough memory.
bool allocate_sector_buf();
