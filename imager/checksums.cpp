// The sums of drevik -c. The disc's stream gets CRC-32, MD5 and SHA-1 of
// every sector once, in disc order; each piece of a split image gets MD5 and
// SHA-1 of its own bytes for the checksum files. A single image file is the
// disc's stream itself, so it is hashed once.
#include "imager/checksums.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "disc_access/disc_access.h"
#include "imager/copy_step.h"
#include "imager/imager.h"

namespace {

constexpr DWORD md5_bytes = 16;
constexpr DWORD sha1_bytes = 20;

// Slicing-by-8: table k gives the CRC of a byte followed by k zero bytes, so
// that eight bytes are folded in with eight independent look-ups.
using crc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr crc_tables make_crc_tables() {
  crc_tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr crc_tables crc_table = make_crc_tables();

struct stream_sums {
  HCRYPTHASH md5;
  HCRYPTHASH sha1;
};

// One line of each checksum file.
struct file_line {
  char md5[2 * md5_bytes + 1];
  char sha1[2 * sha1_bytes + 1];
  char name[MAX_PATH];  // without its directory: the files sit beside it
};

HCRYPTPROV provider = 0;
std::uint32_t disc_crc = 0;
stream_sums disc_sums = {0, 0};
std::uint32_t disc_next = 0;  // first sector the disc's sums have not taken
stream_sums piece_sums = {0, 0};
file_line file_lines[max_pieces];
std::uint32_t file_count = 0;

void drop(stream_sums& sums) {
  if (sums.md5 != 0) CryptDestroyHash(sums.md5);
  if (sums.sha1 != 0) CryptDestroyHash(sums.sha1);
  sums = {0, 0};
}

// Returns false when a hash cannot be made.
bool start(stream_sums& sums) {
  drop(sums);
  return CryptCreateHash(provider, CALG_MD5, 0, 0, &sums.md5) &&
         CryptCreateHash(provider, CALG_SHA1, 0, 0, &sums.sha1);
}

void hash_bytes(stream_sums& sums, const unsigned char* data, DWORD length) {
  CryptHashData(sums.md5, data, length, 0);
  CryptHashData(sums.sha1, data, length, 0);
}

// Lower-case hex of a hash's value into text (2 x size + 1 characters).
void hex_value(HCRYPTHASH hash, DWORD size, char* text) {
  BYTE value[sha1_bytes] = {};
  DWORD length = size;
  CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0);
  for (DWORD i = 0; i < size; ++i) std::snprintf(text + 2 * i, 3, "%02x", value[i]);
}

// Ends sums into their hex texts.
void finish(stream_sums& sums, char* md5, char* sha1) {
  hex_value(sums.md5, md5_bytes, md5);
  hex_value(sums.sha1, sha1_bytes, sha1);
  drop(sums);
}

const char* base_name(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  return base;
}

// Writes one checksum file, name + extension, with a line per image file in
// the format of md5sum and sha1sum. Returns status_done, or
// status_cannot_write after the message.
exit_status write_sum_file(const char* name, const char* extension, bool sha1) {
  char path[MAX_PATH + 8];
  std::snprintf(path, sizeof path, "%s%s", name, extension);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  bool good = file != INVALID_HANDLE_VALUE;
  for (std::uint32_t i = 0; good && i < file_count; ++i) {
    char line[2 * sha1_bytes + 3 + MAX_PATH + 1];
    int length = std::snprintf(line, sizeof line, "%s *%s\n",
                               sha1 ? file_lines[i].sha1 : file_lines[i].md5, file_lines[i].name);
    DWORD written = 0;
    good = WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (good) return status_done;
  return report_failure(status_cannot_write, "ERROR: \"%s\" could not be created.\n", path);
}

bool added(std::uint32_t first, std::uint32_t count, bool) {
  add_sectors(first, count);
  return true;
}

}  // namespace

const copy_observers sums_observers{nullptr, added, nullptr};

std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length) {
  const auto& t = crc_table;
  crc = ~crc;
  for (; length >= 8; data += 8, length -= 8) {
    std::uint32_t low = crc ^ (data[0] | std::uint32_t{data[1]} << 8 |
                               std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24);
    std::uint32_t high = data[4] | std::uint32_t{data[5]} << 8 | std::uint32_t{data[6]} << 16 |
                         std::uint32_t{data[7]} << 24;
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; length > 0; ++data, --length) crc = (crc >> 8) ^ t[0][(crc ^ *data) & 0xFF];
  return ~crc;
}

bool begin_checksums() {
  drop(disc_sums);
  drop(piece_sums);
  if (provider != 0) CryptReleaseContext(provider, 0);
  provider = 0;
  disc_crc = 0;
  disc_next = 0;
  file_count = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    provider = 0;
    return false;
  }
  return start(disc_sums);
}

bool begin_file_sums() { return !split_mode || start(piece_sums); }

void add_sectors(std::uint32_t first, std::uint32_t count) {
  if (split_mode) hash_bytes(piece_sums, sector_buf, count * sector_bytes);
  if (first > disc_next || first + count <= disc_next) return;
  const unsigned char* data = sector_buf + std::size_t{disc_next - first} * sector_bytes;
  DWORD bytes = (first + count - disc_next) * sector_bytes;
  disc_crc = crc32_update(disc_crc, data, bytes);
  hash_bytes(disc_sums, data, bytes);
  disc_next = first + count;
}

exit_status read_back_sums(image_file& file, std::uint32_t sectors) {
  copy_params params;
  params.first = file.start;
  params.count = sectors;
  params.kind = copy_kind::read_back;
  params.file = &file;
  params.progress_total = file.length;
  params.observers = &sums_observers;
  return copy_sectors(params).status;
}

void end_file_sums() {
  file_line& line = file_lines[file_count++];
  std::snprintf(line.name, sizeof line.name, "%s", base_name(image_name));
  // A single file's sums are the disc's, known once the run ends.
  if (split_mode) finish(piece_sums, line.md5, line.sha1);
}

exit_status finish_checksums() {
  char md5[2 * md5_bytes + 1];
  char sha1[2 * sha1_bytes + 1];
  finish(disc_sums, md5, sha1);
  std::printf("CRC32: %08x\nMD5: %s\nSHA-1: %s\n", static_cast<unsigned>(disc_crc), md5, sha1);
  std::fflush(stdout);
  if (file_count == 0) return status_done;  // a split image of no sectors has no file to list
  if (!split_mode) {
    std::memcpy(file_lines[0].md5, md5, sizeof md5);
    std::memcpy(file_lines[0].sha1, sha1, sizeof sha1);
  }
  // A split image's checksum files are named without the piece letter.
  char name[MAX_PATH];
  std::snprintf(name, sizeof name, "%s", image_name);
  if (split_mode) name[piece_letter - image_name] = '\0';
  exit_status status = write_sum_file(name, ".md5", false);
  if (status == status_done) status = write_sum_file(name, ".sha1", true);
  return status;
}
