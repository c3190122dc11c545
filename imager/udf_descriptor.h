// UDF volumes without an ISO 9660 descriptor: recognition, the check of the
// disc's length against the volume's anchors, and the label and date.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

// The logical volume identifier in the ANSI code page, characters without a
// place in it as '_'; and the primary volume descriptor's recording date.
constexpr std::size_t udf_label_size = 256;
extern char udf_label[udf_label_size];
extern SYSTEMTIME udf_recorded;

// Whether the volume recognition sequence from sector 16 on holds BEA01,
// then NSR02 or NSR03, then TEA01.
bool detect_udf();

// Whether a disc of sectors sectors ends where its UDF volume ends: a valid
// anchor volume descriptor pointer at sectors - 1 or sectors - 257, or one
// at 256 and a virtual allocation table at sectors - 1 (a file entry of file
// type 248, or UDF 1.50's file of type 0 ending with "*UDF Virtual Alloc
// Tbl").
bool udf_length_confirmed(std::uint32_t sectors);
// The end of the UDF volume on a disc whose drive tells sectors: sectors
// when udf_length_confirmed; otherwise the end that an anchor at
// sectors - 3 or sectors - 259, or a virtual allocation table at sectors - 3,
// sectors - 151 or sectors - 153 (with the anchor at 256) marks, the run-out
// sectors after it left out. Returns false when none does.
bool udf_volume_end(std::uint32_t sectors, std::uint32_t& end);

// Reads udf_label and udf_recorded from the volume descriptor sequence of
// the anchor that udf_length_confirmed found. Returns false when it holds no
// logical volume descriptor (udf_label stays empty, udf_recorded zero).
bool read_udf_volume();

// A CS0 dstring of field bytes as ANSI text into out (room for out_size
// bytes with the terminator): compression 8 gives one character a byte,
// 16 one per big-endian pair; the last byte of the field counts the bytes
// used. Characters unfit for the code page or a file name become '_'.
void decode_dstring(const unsigned char* field, std::size_t field_size, char* out,
                    std::size_t out_size);
