// A UDF volume: the recognition sequence, the anchors and the virtual
// allocation table that confirm the disc's length, and the label and date of
// its volume descriptor sequence.
#include "imager/udf_descriptor.h"

#include "common/byte_fields.h"
#include "disc_access/disc_access.h"

#include <cstring>

char udf_label[udf_label_size] = "";
SYSTEMTIME udf_recorded = {};

namespace {

constexpr std::uint32_t recognition_start = 16;
// The sequence may hold ISO 9660 and boot descriptors before BEA01.
constexpr std::uint32_t recognition_limit = 64;
constexpr std::uint32_t anchor_sector = 256;
constexpr std::uint32_t second_anchor_back = 257;  // the anchor at sectors - 257

// Descriptor tags.
constexpr std::uint16_t tag_primary = 1;
constexpr std::uint16_t tag_anchor = 2;
constexpr std::uint16_t tag_logical_volume = 6;
constexpr std::uint16_t tag_terminating = 8;
constexpr std::uint16_t tag_file_entry = 261;
constexpr std::uint16_t tag_extended_file_entry = 266;
constexpr unsigned char file_type_vat = 248;  // UDF 2.00 and later
// UDF 1.50's table is a file of file type 0 whose data ends with this
// entity identifier and the 4-byte place of the table before it.
constexpr unsigned char file_type_unspecified = 0;
constexpr char vat_150_identifier[] = "*UDF Virtual Alloc Tbl";
constexpr std::size_t vat_150_tail = 32 + 4;  // the identifier's field and the place after it

// Offsets in the descriptors.
constexpr std::size_t anchor_extents = 16;        // main, then reserve: length, then location
constexpr std::size_t file_entry_file_type = 27;  // in the ICB tag at 16
constexpr std::size_t file_entry_flags = 34;  // the ICB tag's flags: allocation type in bits 0-2
constexpr std::size_t file_entry_ea_length = 168;
constexpr std::size_t file_entry_ad_length = 172;
constexpr std::size_t file_entry_extended_attributes = 176;
constexpr unsigned allocation_embedded = 3;
constexpr std::size_t primary_recording_date = 376;
constexpr std::size_t logical_volume_identifier = 84;
constexpr std::size_t logical_volume_identifier_size = 128;
// A sequence holds a few descriptors; this bounds a damaged extent.
constexpr std::uint32_t sequence_limit = 64;

std::uint32_t confirming_anchor = 0;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// CRC-ITU-T (polynomial 0x1021, start 0) of the descriptor's body.
std::uint16_t tag_crc(const unsigned char* p, std::size_t length) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ p[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A descriptor tag whose checksum and CRC hold; its identifier is returned
// through id, the location it records through location.
bool valid_tag(const unsigned char* d, std::uint16_t& id, std::uint32_t& location) {
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += d[i];
  if ((sum & 0xFF) != d[4]) return false;
  std::uint16_t crc_length = u16(d + 10);
  if (crc_length > sector_bytes - 16 || tag_crc(d + 16, crc_length) != u16(d + 8)) return false;
  id = u16(d);
  location = le32(d + 12);
  return true;
}

// Whether the descriptor in sector_buf is tag id, recorded at its own
// sector (as descriptors outside a partition are).
bool is_tag_at(std::uint16_t wanted, std::uint32_t sector) {
  std::uint16_t id;
  std::uint32_t location;
  return valid_tag(sector_buf, id, location) && id == wanted && location == sector;
}

bool anchor_at(std::uint32_t sector) {
  return read_sectors(1, sector) && is_tag_at(tag_anchor, sector);
}

// Whether the file entry in sector_buf is UDF 1.50's table: file type 0,
// its data recorded in the entry, ending with the table's identifier.
bool is_vat_150() {
  if (sector_buf[file_entry_file_type] != file_type_unspecified ||
      (sector_buf[file_entry_flags] & 7) != allocation_embedded)
    return false;
  std::uint64_t data = file_entry_extended_attributes + le32(sector_buf + file_entry_ea_length);
  std::uint64_t end = data + le32(sector_buf + file_entry_ad_length);
  if (end > sector_bytes || end - data < vat_150_tail) return false;
  return std::memcmp(sector_buf + end - vat_150_tail + 1, vat_150_identifier,
                     sizeof vat_150_identifier - 1) == 0;
}

// The table's file entry records its place inside the partition, which this
// check does not know: the tag and the file type tell it (a file entry of
// type 248 from UDF 2.00 on, or UDF 1.50's file of type 0).
bool vat_at(std::uint32_t sector) {
  std::uint16_t id;
  std::uint32_t location;
  if (!read_sectors(1, sector) || !valid_tag(sector_buf, id, location)) return false;
  if (id == tag_extended_file_entry) return sector_buf[file_entry_file_type] == file_type_vat;
  return id == tag_file_entry &&
         (sector_buf[file_entry_file_type] == file_type_vat || is_vat_150());
}

void put_char(char c, char* out, std::size_t out_size, std::size_t& n) {
  if (n + 1 < out_size) out[n++] = c;
}

// One UTF-16 character in the ANSI code page, or '_'.
void put_unit(WCHAR unit, char* out, std::size_t out_size, std::size_t& n) {
  if (unit < 0x20 || unit == 0x7F) {
    put_char('_', out, out_size, n);
    return;
  }
  char bytes[4];
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &unit, 1, bytes, sizeof bytes, "_",
                                   &used_default);
  if (length <= 0 || used_default) {
    put_char('_', out, out_size, n);
    return;
  }
  if (n + static_cast<std::size_t>(length) < out_size) {
    std::memcpy(out + n, bytes, static_cast<std::size_t>(length));
    n += static_cast<std::size_t>(length);
  }
}

// Label and date from the sequence of count sectors at first.
bool read_sequence(std::uint32_t first, std::uint32_t count) {
  bool have_label = false, have_date = false;
  for (std::uint32_t k = 0; k < count && k < sequence_limit; ++k) {
    std::uint32_t sector = first + k;
    if (!read_sectors(1, sector)) break;
    std::uint16_t id;
    std::uint32_t location;
    if (!valid_tag(sector_buf, id, location) || id == tag_terminating) break;
    if (id == tag_primary && !have_date) {
      const unsigned char* t = sector_buf + primary_recording_date;
      // The recorded fields are taken as UTC, as an ISO 9660 date is.
      udf_recorded = SYSTEMTIME{};
      udf_recorded.wYear = u16(t + 2);
      udf_recorded.wMonth = t[4];
      udf_recorded.wDay = t[5];
      udf_recorded.wHour = t[6];
      udf_recorded.wMinute = t[7];
      udf_recorded.wSecond = t[8];
      have_date = true;
    }
    if (id == tag_logical_volume && !have_label) {
      decode_dstring(sector_buf + logical_volume_identifier, logical_volume_identifier_size,
                     udf_label, sizeof udf_label);
      have_label = true;
    }
  }
  return have_label;
}

}  // namespace

bool detect_udf() {
  bool begun = false, nsr = false;
  for (std::uint32_t sector = recognition_start; sector < recognition_start + recognition_limit;
       ++sector) {
    if (!read_sectors(1, sector)) return false;
    const unsigned char* id = sector_buf + 1;
    // Only ISO 9660's descriptors have a type other than 0.
    if (sector_buf[0] != 0 && std::memcmp(id, "CD001", 5) != 0) return false;
    if (std::memcmp(id, "BEA01", 5) == 0) {
      begun = true;
    } else if (std::memcmp(id, "NSR02", 5) == 0 || std::memcmp(id, "NSR03", 5) == 0) {
      if (!begun) return false;
      nsr = true;
    } else if (std::memcmp(id, "TEA01", 5) == 0) {
      return begun && nsr;
    } else if (std::memcmp(id, "CD001", 5) != 0 && std::memcmp(id, "BOOT2", 5) != 0 &&
               std::memcmp(id, "CDW02", 5) != 0) {
      return false;
    }
  }
  return false;
}

bool udf_length_confirmed(std::uint32_t sectors) {
  confirming_anchor = 0;
  if (sectors <= anchor_sector) return false;
  if (anchor_at(sectors - 1)) {
    confirming_anchor = sectors - 1;
    return true;
  }
  if (sectors > anchor_sector + second_anchor_back && anchor_at(sectors - second_anchor_back)) {
    confirming_anchor = sectors - second_anchor_back;
    return true;
  }
  if (anchor_at(anchor_sector) && vat_at(sectors - 1)) {
    confirming_anchor = anchor_sector;
    return true;
  }
  return false;
}

bool udf_volume_end(std::uint32_t sectors, std::uint32_t& end) {
  if (udf_length_confirmed(sectors)) {
    end = sectors;
    return true;
  }
  // A track written track-at-once ends in two sectors that do not read, and
  // a drive's length may count them: an anchor two sectors earlier, or the
  // table there or 150 sectors earlier, ends the volume before them.
  struct place {
    std::uint32_t back;  // the descriptor at sectors - back
    bool anchor;         // an anchor; else a table, with an anchor at 256
  };
  static const place places[] = {
      {3, true}, {3, false}, {second_anchor_back + 2, true}, {151, false}, {153, false}};
  for (const place& p : places) {
    if (sectors <= anchor_sector + p.back) continue;
    std::uint32_t at = sectors - p.back;
    if (p.anchor ? anchor_at(at) : anchor_at(anchor_sector) && vat_at(at)) {
      confirming_anchor = p.anchor ? at : anchor_sector;
      end = p.anchor && p.back > second_anchor_back ? at + second_anchor_back : at + 1;
      return true;
    }
  }
  return false;
}

bool read_udf_volume() {
  udf_label[0] = '\0';
  udf_recorded = SYSTEMTIME{};
  // The anchor at 256 first; the confirming one when 256 does not read.
  std::uint32_t anchor = anchor_at(anchor_sector) ? anchor_sector : confirming_anchor;
  if (anchor == 0 || (anchor != anchor_sector && !anchor_at(anchor))) return false;
  unsigned char extents[16];
  std::memcpy(extents, sector_buf + anchor_extents, sizeof extents);
  // The main sequence, else its reserve copy.
  return read_sequence(le32(extents + 4), le32(extents) / sector_bytes) ||
         read_sequence(le32(extents + 12), le32(extents + 8) / sector_bytes);
}

void decode_dstring(const unsigned char* field, std::size_t field_size, char* out,
                    std::size_t out_size) {
  std::size_t n = 0;
  std::size_t used = field[field_size - 1];
  if (used > field_size - 1) used = field_size - 1;
  unsigned compression = used > 0 ? field[0] : 0;
  if (compression == 8) {
    for (std::size_t i = 1; i < used; ++i) put_unit(field[i], out, out_size, n);
  } else if (compression == 16) {
    for (std::size_t i = 1; i + 1 < used; i += 2) {
      auto unit = static_cast<WCHAR>(field[i] << 8 | field[i + 1]);
      // A pair of surrogates is one character outside the code page.
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < used) {
        auto low = static_cast<unsigned>(field[i + 2] << 8 | field[i + 3]);
        if (low >= 0xDC00 && low <= 0xDFFF) i += 2;
      }
      put_unit(unit, out, out_size, n);
    }
  }
  out[n] = '\0';
}
