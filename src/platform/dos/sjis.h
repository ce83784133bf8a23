// Shift-JIS character classes, shared by every module that walks names byte by byte.
// A double-byte character is a lead byte followed by a trail byte; a lead byte without a
// trail byte behind it is a character of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr bool is_sjis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
constexpr bool is_sjis_trail(unsigned char c) {
  return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}
// True when the bytes at p begin a double-byte character (p[1] may be the terminating NUL).
constexpr bool is_sjis_pair(const char* p) {
  return is_sjis_lead(static_cast<unsigned char>(p[0])) &&
         is_sjis_trail(static_cast<unsigned char>(p[1]));
}

// The high bit of each byte of word that equals c, and no other bit; exact, since no carry
// crosses from one byte into the next. For the scans below, which read eight bytes at a time.
constexpr uint64_t bytes_equal_to(uint64_t word, unsigned char c) {
  constexpr uint64_t low_seven = 0x7f7f7f7f7f7f7f7fu;
  uint64_t x = word ^ (c * 0x0101010101010101u);
  return ~(((x & low_seven) + low_seven) | x | low_seven);
}

inline uint64_t load_word(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The length of the leading run of text[0, length) that holds no byte above 0x7F, and so no
// byte of a double-byte character, nor a backslash when stop_at_backslash. Reads eight
// bytes at a time, never past length.
inline size_t ascii_run(const char* text, size_t length, bool stop_at_backslash) {
  size_t i = 0;
  for (; length - i >= sizeof(uint64_t); i += sizeof(uint64_t)) {
    uint64_t word = load_word(text + i);
    uint64_t stops = word & 0x8080808080808080u;
    if (stop_at_backslash) stops |= bytes_equal_to(word, '\\');
    if (stops != 0) return i + static_cast<size_t>(__builtin_ctzll(stops)) / 8;
  }
  for (; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || (stop_at_backslash && c == '\\')) break;
  }
  return i;
}
