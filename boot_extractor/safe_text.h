// Text read from a disc, made fit for the terminal.
#pragma once

#include <cstddef>

// Copies up to n bytes of text from the disc into out, which has room for
// n + 1, ending at the first zero byte; every byte outside 0x20 to 0x7E
// becomes '.', so that no control byte reaches the terminal.
void safe_text(char* out, const unsigned char* in, std::size_t n);

// Copies up to n UTF-16 code units (little-endian, or big-endian with
// big_endian) into out, which has room for n + 1, ending at the first zero
// unit; every unit outside 0x20 to 0x7E becomes '.'.
void safe_utf16(char* out, const unsigned char* in, std::size_t n, bool big_endian);
