// Host face of the Win32 drive and volume services.
#include "host_state.h"

#include <cstring>

using namespace host;

namespace {

// The drive a root path such as "E:/" or "E:\" names; a null root means the
// current directory's drive.
char root_drive(LPCSTR root) {
  return root == nullptr ? path_drive(current_directory.c_str()) : path_drive(root);
}

const volume* volume_of(LPCSTR root) {
  char letter = root_drive(root);
  auto set = volumes.find(letter);
  if (set != volumes.end()) return set->second.fails ? nullptr : &set->second;
  if (drives.count(letter) != 0) {
    static const volume plain;
    return &plain;
  }
  return nullptr;
}

}  // namespace

DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
  std::string list;
  for (const auto& [letter, d] : drives) {
    list += letter;
    list += ":\\";
    list += '\0';
  }
  auto length = static_cast<DWORD>(list.size());
  if (size < length + 1) return length + 1;
  std::memcpy(buffer, list.data(), length);
  buffer[length] = '\0';
  return length;
}

UINT GetDriveTypeA(LPCSTR root) {
  auto it = drives.find(root_drive(root));
  return it == drives.end() ? DRIVE_NO_ROOT_DIR : it->second.type;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size, DWORD* serial,
                           DWORD* max_component, DWORD* flags, LPSTR fs_name, DWORD fs_name_size) {
  const volume* v = volume_of(root);
  if (v == nullptr) {
    last_error = ERROR_NOT_READY;
    return FALSE;
  }
  if (fs_name != nullptr && fs_name_size < v->fs_name.size() + 1) {
    last_error = ERROR_BAD_LENGTH;
    return FALSE;
  }
  if (volume_name != nullptr && volume_name_size > 0) volume_name[0] = '\0';
  if (serial) *serial = 0x1234ABCD;
  if (max_component) *max_component = 255;
  if (flags) *flags = 0;
  if (fs_name != nullptr) std::memcpy(fs_name, v->fs_name.c_str(), v->fs_name.size() + 1);
  last_error = NO_ERROR;
  return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                       DWORD* free_clusters, DWORD* total_clusters) {
  const volume* v = volume_of(root);
  if (v == nullptr) {
    last_error = ERROR_NOT_READY;
    return FALSE;
  }
  if (sectors_per_cluster) *sectors_per_cluster = v->sectors_per_cluster;
  if (bytes_per_sector) *bytes_per_sector = v->bytes_per_sector;
  if (free_clusters) *free_clusters = v->free_clusters;
  if (total_clusters) *total_clusters = v->free_clusters;
  last_error = NO_ERROR;
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  auto length = static_cast<DWORD>(current_directory.size());
  if (size < length + 1) return length + 1;
  std::memcpy(buffer, current_directory.c_str(), length + 1);
  return length;
}
