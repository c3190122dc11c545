// Host face of the code-page conversions: the ANSI code page is Windows-1252,
// as on an English Windows and in Wine's default locale, and UTF-8.
#include "host_state.h"

#include <cstring>

using namespace host;

namespace {

// 0x80 to 0x9F of Windows-1252; the five bytes it leaves undefined stand
// for the control characters of the same value, as Windows maps them.
constexpr char16_t cp1252_high[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool known(UINT code_page) {
  return code_page == CP_ACP || code_page == 1252 || code_page == CP_UTF8;
}

int fail(DWORD error) {
  last_error = error;
  return 0;
}

// Appends one unit to out (when it has room) and counts it; false when a
// given out is full.
template <class unit>
bool put(unit value, unit* out, int room, int& count) {
  if (room != 0) {
    if (count >= room) return false;
    out[count] = value;
  }
  ++count;
  return true;
}

}  // namespace

int MultiByteToWideChar(UINT code_page, DWORD, LPCSTR text, int length, WCHAR* wide, int room) {
  if (!known(code_page) || text == nullptr || room < 0) return fail(ERROR_INVALID_PARAMETER);
  std::size_t n = length < 0 ? std::strlen(text) + 1 : static_cast<std::size_t>(length);
  int count = 0;
  for (std::size_t i = 0; i < n;) {
    auto c = static_cast<unsigned char>(text[i]);
    char32_t point = c;
    std::size_t used = 1;
    if (code_page != CP_UTF8) {
      if (c >= 0x80 && c < 0xA0) point = cp1252_high[c - 0x80];
    } else if (c >= 0x80) {
      // A lead byte and its continuation bytes; anything else is no UTF-8.
      std::size_t more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      if (more == 0 || c >= 0xF8 || i + more >= n) return fail(ERROR_NO_UNICODE_TRANSLATION);
      point = c & (0x3F >> more);
      for (std::size_t k = 1; k <= more; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return fail(ERROR_NO_UNICODE_TRANSLATION);
        point = point << 6 | (next & 0x3F);
      }
      used = more + 1;
    }
    bool room_left = true;
    if (point >= 0x10000) {
      point -= 0x10000;
      room_left = put(static_cast<WCHAR>(0xD800 + (point >> 10)), wide, room, count) &&
                  put(static_cast<WCHAR>(0xDC00 + (point & 0x3FF)), wide, room, count);
    } else {
      room_left = put(static_cast<WCHAR>(point), wide, room, count);
    }
    if (!room_left) return fail(ERROR_INSUFFICIENT_BUFFER);
    i += used;
  }
  last_error = NO_ERROR;
  return count;
}

int WideCharToMultiByte(UINT code_page, DWORD, const WCHAR* wide, int length, LPSTR text, int room,
                        LPCSTR, BOOL* used_default) {
  if (!known(code_page) || wide == nullptr || room < 0) return fail(ERROR_INVALID_PARAMETER);
  std::size_t n = 0;
  if (length < 0) {
    while (wide[n] != 0) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(length);
  }
  if (used_default != nullptr) *used_default = FALSE;
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t point = wide[i];
    if (point >= 0xD800 && point < 0xDC00 && i + 1 < n && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] < 0xE000)
      point = 0x10000 + ((point - 0xD800) << 10) + (wide[++i] - 0xDC00);
    char bytes[4];
    int size = 0;
    if (code_page != CP_UTF8) {
      // The character of the code page, or '?' for one it lacks.
      char byte = '?';
      if (point < 0x80 || (point >= 0xA0 && point < 0x100)) byte = static_cast<char>(point);
      for (int k = 0; k < 32; ++k)
        if (cp1252_high[k] == point) byte = static_cast<char>(0x80 + k);
      if (byte == '?' && point != '?' && used_default != nullptr) *used_default = TRUE;
      bytes[size++] = byte;
    } else if (point < 0x80) {
      bytes[size++] = static_cast<char>(point);
    } else if (point < 0x800) {
      bytes[size++] = static_cast<char>(0xC0 | point >> 6);
      bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      bytes[size++] = static_cast<char>(0xE0 | point >> 12);
      bytes[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
      bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
    } else {
      bytes[size++] = static_cast<char>(0xF0 | point >> 18);
      bytes[size++] = static_cast<char>(0x80 | (point >> 12 & 0x3F));
      bytes[size++] = static_cast<char>(0x80 | (point >> 6 & 0x3F));
      bytes[size++] = static_cast<char>(0x80 | (point & 0x3F));
    }
    if (room != 0 && count + size > room) return fail(ERROR_INSUFFICIENT_BUFFER);
    for (int k = 0; k < size; ++k) put(bytes[k], text, room, count);
  }
  last_error = NO_ERROR;
  return count;
}
