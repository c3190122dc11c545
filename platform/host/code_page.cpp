// Host face of the text conversion: UTF-16 to the ANSI code page, which is
// 1252 (Western European) on the host.
#include "platform.h"

namespace {

// Code page 1252's bytes 0x80 to 0x9F; 0 where the byte stands for nothing.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of code page 1252 for c; false when it has none.
bool to_cp1252(char16_t c, char& byte) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    byte = static_cast<char>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (cp1252_high[i] != 0 && cp1252_high[i] == c) {
      byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

}  // namespace

int WideCharToMultiByte(UINT, DWORD, const WCHAR* wide, int wide_count, LPSTR out, int out_size,
                        const char* default_char, BOOL* used_default) {
  if (used_default) *used_default = FALSE;
  if (wide_count < 0) {
    wide_count = 0;
    while (wide[wide_count] != 0) ++wide_count;
    ++wide_count;  // the terminator is converted too
  }
  if (out_size > 0 && out_size < wide_count) return 0;
  for (int i = 0; i < wide_count; ++i) {
    char byte;
    if (!to_cp1252(wide[i], byte)) {
      byte = default_char ? *default_char : '?';
      if (used_default) *used_default = TRUE;
    }
    if (out_size > 0) out[i] = byte;
  }
  return wide_count;
}
