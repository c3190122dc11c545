// Host face of the Win32 directory search: '?' matches one character, '*'
// any run of them, without regard to case, as on Windows.
#include "host_state.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cctype>
#include <cstring>

using namespace host;

namespace {

bool same_character(char pattern, char name) {
  return pattern == '?' || std::tolower(static_cast<unsigned char>(pattern)) ==
                               std::tolower(static_cast<unsigned char>(name));
}

// Two pointers: on a mismatch the last '*' takes one more character of the
// name, and matching goes on after it. Every earlier '*' has matched already,
// so no other choice needs trying: at most pattern x name steps.
bool matches(const char* pattern, const char* name) {
  const char* star = nullptr;       // the last '*' passed
  const char* star_name = nullptr;  // the end of what that '*' has taken
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      star_name = name;
    } else if (*pattern != '\0' && same_character(*pattern, *name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++star_name;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  std::string path = host_path(pattern);
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  auto* obj = new_handle(handle_kind::find);
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      if (!matches(name.c_str(), e->d_name) || std::strlen(e->d_name) >= MAX_PATH) continue;
      struct stat st {};
      if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
      WIN32_FIND_DATAA found{};
      bool is_dir = S_ISDIR(st.st_mode);
      auto size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size);
      found.dwFileAttributes = is_dir ? FILE_ATTRIBUTE_DIRECTORY : 0x80;
      found.nFileSizeHigh = static_cast<DWORD>(size >> 32);
      found.nFileSizeLow = static_cast<DWORD>(size);
      std::strcpy(found.cFileName, e->d_name);
      obj->found.push_back(found);
    }
    closedir(d);
  }
  if (obj->found.empty()) {
    delete obj;
    last_error = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  *data = obj->found[0];
  obj->next_found = 1;
  last_error = NO_ERROR;
  return obj;
}

BOOL FindNextFileA(HANDLE h, WIN32_FIND_DATAA* data) {
  auto* obj = static_cast<handle_object*>(h);
  if (obj == nullptr || h == INVALID_HANDLE_VALUE || obj->kind != handle_kind::find ||
      obj->next_found >= obj->found.size()) {
    last_error = ERROR_NO_MORE_FILES;
    return FALSE;
  }
  *data = obj->found[obj->next_found++];
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  auto* obj = static_cast<handle_object*>(h);
  if (obj == nullptr || h == INVALID_HANDLE_VALUE || obj->kind != handle_kind::find) return FALSE;
  delete obj;
  return TRUE;
}
