// The on-disk layout of the master boot record and the extended boot records.
#pragma once

#include <cstdint>

constexpr int SECTOR_SIZE = 512;

constexpr int PART_TABLE_OFFSET = 446;  // entry 0; entries are 16 bytes apart
constexpr int PART_ENTRY_SIZE = 16;
constexpr int PART_SIGNATURE_OFFSET = 510;
constexpr uint16_t PART_SIGNATURE = 0xAA55;

// Offsets within one entry.
constexpr int PE_START_HEAD = 1;
constexpr int PE_START_SECTOR = 2;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
constexpr int PE_START_CYLINDER = 3;  // cylinder bits 0-7
constexpr int PE_TYPE = 4;
constexpr int PE_FIRST_SECTOR = 8;
constexpr int PE_SECTOR_COUNT = 12;

// Type codes with a meaning of their own.
constexpr uint8_t PART_TYPE_EMPTY = 0x00;
constexpr uint8_t PART_TYPE_EXTENDED = 0x05;
constexpr uint8_t PART_TYPE_FAT = 0x06;
constexpr uint8_t PART_TYPE_SWAP = 0x82;
constexpr uint8_t PART_TYPE_LINUX = 0x83;

inline uint16_t get_le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Entry i (0-3) of a partition sector.
inline const unsigned char *part_entry(const unsigned char *sector, int i)
{
    return sector + PART_TABLE_OFFSET + i * PART_ENTRY_SIZE;
}

inline bool part_signature_ok(const unsigned char *sector)
{
    return get_le16(sector + PART_SIGNATURE_OFFSET) == PART_SIGNATURE;
}
