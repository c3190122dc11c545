// CRC-32 (reflected polynomial 0xEDB88320), as zip, PNG and the GPT keep it.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 of data, going on from crc, the value of the bytes before it
// (0 for none).
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t length);
