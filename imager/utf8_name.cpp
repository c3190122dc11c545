// The ANSI name of a file in UTF-8.
#include "imager/utf8_name.h"

#include <cstdio>

#include "platform.h"

void utf8_name(const char* name, char* out, std::size_t size) {
  WCHAR wide[MAX_PATH];
  int units = MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH);
  if (units > 0 &&
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) > 0)
    return;
  std::snprintf(out, size, "%s", name);
}
