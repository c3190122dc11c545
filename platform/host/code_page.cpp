// Host face of the text conversions: the ANSI code page, which is 1252
// (Western European) on the host as in Wine's default locale, and UTF-8, to
// and from UTF-16.
#include "host_state.h"

#include <cstring>

using namespace host;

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

// The character of a byte of code page 1252; the five bytes it leaves
// undefined stand for the control characters of the same value, as Windows
// reads them.
char16_t from_cp1252(unsigned char byte) {
  if (byte < 0x80 || byte >= 0xA0 || cp1252_high[byte - 0x80] == 0) return byte;
  return cp1252_high[byte - 0x80];
}

int fail(DWORD error) {
  last_error = error;
  return 0;
}

// Reads one character of UTF-8 at text[i] (n bytes in all) into point and
// its length into used; false when the bytes are no UTF-8.
bool read_utf8(const char* text, std::size_t i, std::size_t n, char32_t& point, std::size_t& used) {
  auto c = static_cast<unsigned char>(text[i]);
  used = 1;
  point = c;
  if (c < 0x80) return true;
  std::size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  if (more == 0 || c >= 0xF8 || i + more >= n) return false;
  point = c & (0x3F >> more);
  for (std::size_t k = 1; k <= more; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    point = point << 6 | (next & 0x3F);
  }
  used = more + 1;
  return true;
}

// The UTF-8 bytes of point into bytes; returns how many.
int write_utf8(char32_t point, char* bytes) {
  if (point < 0x80) {
    bytes[0] = static_cast<char>(point);
    return 1;
  }
  if (point < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | point >> 6);
    bytes[1] = static_cast<char>(0x80 | (point & 0x3F));
    return 2;
  }
  if (point < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | point >> 12);
    bytes[1] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (point & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | point >> 18);
  bytes[1] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
  bytes[2] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (point & 0x3F));
  return 4;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int count, WCHAR* wide, int wide_size) {
  if ((code_page != CP_ACP && code_page != CP_UTF8) || text == nullptr || wide_size < 0)
    return fail(ERROR_INVALID_PARAMETER);
  std::size_t n = count < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(count);
  int units = 0;
  auto put = [&](char16_t unit) {
    if (wide_size != 0 && units >= wide_size) return false;
    if (wide_size != 0) wide[units] = unit;
    ++units;
    return true;
  };
  for (std::size_t i = 0; i < n;) {
    char32_t point = 0;
    std::size_t used = 1;
    if (code_page == CP_ACP)
      point = from_cp1252(static_cast<unsigned char>(text[i]));
    else if (!read_utf8(text, i, n, point, used))
      return fail(ERROR_NO_UNICODE_TRANSLATION);
    bool room = point < 0x10000
                    ? put(static_cast<char16_t>(point))
                    : put(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10))) &&
                          put(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
    if (!room) return fail(ERROR_INSUFFICIENT_BUFFER);
    i += used;
  }
  last_error = NO_ERROR;
  return units;
}

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* wide, int wide_count, LPSTR out,
                        int out_size, const char* default_char, BOOL* used_default) {
  if (used_default) *used_default = FALSE;
  if (wide_count < 0) {
    wide_count = 0;
    while (wide[wide_count] != 0) ++wide_count;
    ++wide_count;  // the terminator is converted too
  }
  if (code_page == CP_UTF8) {
    int written = 0;
    for (int i = 0; i < wide_count; ++i) {
      char32_t point = wide[i];
      if (point >= 0xD800 && point < 0xDC00 && i + 1 < wide_count && wide[i + 1] >= 0xDC00 &&
          wide[i + 1] < 0xE000)
        point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
      char bytes[4];
      int size = write_utf8(point, bytes);
      if (out_size > 0 && written + size > out_size) return fail(ERROR_INSUFFICIENT_BUFFER);
      if (out_size > 0) std::memcpy(out + written, bytes, static_cast<std::size_t>(size));
      written += size;
    }
    last_error = NO_ERROR;
    return written;
  }
  if (code_page != CP_ACP) return fail(ERROR_INVALID_PARAMETER);
  if (out_size > 0 && out_size < wide_count) return fail(ERROR_INSUFFICIENT_BUFFER);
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
