// Byte strings for test fixtures, written as hex: hex("4D 54 68 64"), and
// printed as hex when an assertion on them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <stdexcept>
#include <string>

// Parses pairs of hex digits; spaces may separate them anywhere.
inline std::string hex(const std::string &text)
{
    std::string bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ')
            continue;
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0)
            throw std::invalid_argument("not a hex digit in: " + text);
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits in: " + text);
    return bytes;
}

// Bytes as spaced hex pairs, cut after limit bytes.
inline std::string hex_dump(const std::string &bytes, std::size_t limit = 4096)
{
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i)
            text += ' ';
        text += pair;
    }
    if (bytes.size() > limit)
        text += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Bytes as an assertion compares them.  GoogleTest prints a std::string
// that differs as C escapes, and its printer for std::string cannot be
// replaced; bytes wrapped in this type print as hex pairs, as the fixtures
// write them: EXPECT_EQ(hex_bytes{read_file(dest)}, hex_bytes{expected}).
struct hex_bytes {
    std::string bytes;
};

inline bool operator==(const hex_bytes &a, const hex_bytes &b)
{
    return a.bytes == b.bytes;
}

inline void PrintTo(const hex_bytes &b, std::ostream *os)
{
    *os << b.bytes.size() << " bytes: " << hex_dump(b.bytes);
}

// Big-endian bytes of value, width bytes wide.
inline std::string big_endian(std::uint32_t value, int width)
{
    std::string bytes;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xFF);
    return bytes;
}

// The shortest variable-length quantity for value (up to 0x0FFFFFFF).
inline std::string varlen(std::uint32_t value)
{
    std::string bytes(1, static_cast<char>(value & 0x7F));
    while (value >>= 7)
        bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return bytes;
}

// A header chunk: MThd, length 6, format, track count, division.
inline std::string mthd(int format, int tracks, int division = 0x60)
{
    return hex("4D546864 00000006") + big_endian(format, 2) +
           big_endian(tracks, 2) + big_endian(division, 2);
}

// A track chunk holding events (hex) with the given declared length.
inline std::string mtrk(std::uint32_t declared, const std::string &events)
{
    return hex("4D54726B") + big_endian(declared, 4) + hex(events);
}

// A track chunk whose declared length is that of its events.
inline std::string mtrk(const std::string &events)
{
    return mtrk(static_cast<std::uint32_t>(hex(events).size()), events);
}
