// A file's name for other systems to read: the checksum files list names in
// UTF-8, which sha1sum and md5sum on any system match against the names the
// file system gives, while drevik's own names are in the ANSI code page.
#pragma once

#include <cstddef>

// Writes name, given in the ANSI code page, into out (size bytes) as UTF-8,
// converted through UTF-16. A name that does not convert is copied as it is.
void utf8_name(const char* name, char* out, std::size_t size);
