// The sums of drevik -c. The disc's stream gets CRC-32, MD5 and SHA-1 of
// every sector once, in disc order; each piece of a split image gets MD5 and
// SHA-1 of its own bytes for the checksum files. A single image file is the
// disc's stream itself, so it is hashed once.
#include "imager/checksums.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/crc32.h"
#include "common/report_failure.h"
#include "disc_access/disc_access.h"
#include "imager/copy_step.h"
#include "imager/image_name.h"
#include "imager/pieces.h"
#include "imager/run_state.h"
#include "imager/utf8_name.h"

namespace {

constexpr DWORD md5_bytes = 16;
constexpr DWORD sha1_bytes = 20;

struct stream_sums {
  HCRYPTHASH md5;
  HCRYPTHASH sha1;
};

// One line of each checksum file.
struct file_line {
  char md5[2 * md5_bytes + 1];
  char sha1[2 * sha1_bytes + 1];
  // In UTF-8, without its directory: the files sit beside it. Each character
  // of the ANSI name takes at most three bytes.
  char name[3 * MAX_PATH];
};

HCRYPTPROV provider = 0;
// The disc's sums: every sector once, in disc order.
struct disc_stream {
  std::uint32_t crc;
  stream_sums sums;
  std::uint32_t next;  // first sector the sums have not taken
};
disc_stream disc = {0, {0, 0}, 0};
stream_sums piece_sums = {0, 0};
file_line file_lines[max_pieces];
std::uint32_t file_count = 0;

// The disc's sums as printed, and the verify pass's of the disc read again.
struct sums_text {
  std::uint32_t crc;
  char md5[2 * md5_bytes + 1];
  char sha1[2 * sha1_bytes + 1];
};
sums_text printed_sums = {};
disc_stream read_again = {0, {0, 0}, 0};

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

// Adds count sectors of data, disc sectors from first on, for those the
// stream has not taken yet: the shared sectors of a split image come twice.
void add_once(disc_stream& stream, std::uint32_t first, const unsigned char* data,
              std::uint32_t count) {
  if (first > stream.next || first + count <= stream.next) return;
  const unsigned char* from = data + std::size_t{stream.next - first} * sector_bytes;
  DWORD bytes = (first + count - stream.next) * sector_bytes;
  stream.crc = crc32_update(stream.crc, from, bytes);
  hash_bytes(stream.sums, from, bytes);
  stream.next = first + count;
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
    char line[2 * sha1_bytes + 3 + sizeof file_lines[i].name + 1];
    int length = std::snprintf(line, sizeof line, "%s *%s\n",
                               sha1 ? file_lines[i].sha1 : file_lines[i].md5, file_lines[i].name);
    DWORD written = 0;
    good = WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr) &&
           written == static_cast<DWORD>(length);
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (good) return status_done;
  // No empty or partial checksum file stays behind.
  if (file != INVALID_HANDLE_VALUE) DeleteFileA(path);
  return report_failure(status_cannot_write, "ERROR: \"%s\" could not be created.\n", path);
}

bool added(void*, std::uint32_t first, std::uint32_t count, bool) {
  add_sectors(first, count);
  return true;
}

}  // namespace

const copy_observers sums_observers{.after_chunk = added};

bool begin_checksums() {
  drop(disc.sums);
  drop(piece_sums);
  if (provider != 0) CryptReleaseContext(provider, 0);
  provider = 0;
  disc.crc = 0;
  disc.next = 0;
  file_count = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
    provider = 0;
    return false;
  }
  return start(disc.sums);
}

bool begin_file_sums() { return !split_mode || start(piece_sums); }

void add_sectors(std::uint32_t first, std::uint32_t count) {
  if (split_mode) hash_bytes(piece_sums, sector_buf, count * sector_bytes);
  add_once(disc, first, sector_buf, count);
}

exit_status read_back_sums(image_file& file, std::uint32_t sectors) {
  return copy_sectors({.first = file.start,
                       .count = sectors,
                       .kind = copy_kind::read_back,
                       .file = &file,
                       .progress_total = file.length,
                       .observers = &sums_observers})
      .status;
}

void end_file_sums() {
  file_line& line = file_lines[file_count++];
  utf8_name(name_last_part(image_name), line.name, sizeof line.name);
  // A single file's sums are the disc's, known once the run ends.
  if (split_mode) finish(piece_sums, line.md5, line.sha1);
}

exit_status finish_checksums() {
  char md5[2 * md5_bytes + 1];
  char sha1[2 * sha1_bytes + 1];
  finish(disc.sums, md5, sha1);
  std::printf("CRC32: %08x\nMD5: %s\nSHA-1: %s\n", static_cast<unsigned>(disc.crc), md5, sha1);
  printed_sums.crc = disc.crc;
  std::memcpy(printed_sums.md5, md5, sizeof md5);
  std::memcpy(printed_sums.sha1, sha1, sizeof sha1);
  std::fflush(stdout);
  if (file_count == 0) return status_done;  // a split image of no sectors has no file to list
  if (!split_mode) {
    std::memcpy(file_lines[0].md5, md5, sizeof md5);
    std::memcpy(file_lines[0].sha1, sha1, sizeof sha1);
  }
  std::string name = image_base();
  exit_status status = write_sum_file(name.c_str(), ".md5", false);
  if (status == status_done) status = write_sum_file(name.c_str(), ".sha1", true);
  return status;
}

bool begin_verify_sums() {
  read_again.crc = 0;
  read_again.next = 0;
  return provider != 0 && start(read_again.sums);
}

void add_verify_sectors(std::uint32_t first, const unsigned char* data, std::uint32_t count) {
  add_once(read_again, first, data, count);
}

bool verify_sums_equal() {
  sums_text text = {read_again.crc, {}, {}};
  finish(read_again.sums, text.md5, text.sha1);
  return text.crc == printed_sums.crc && std::strcmp(text.md5, printed_sums.md5) == 0 &&
         std::strcmp(text.sha1, printed_sums.sha1) == 0;
}
