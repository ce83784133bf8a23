// Shift-JIS character classes, shared by every module that walks names byte by byte.
// A double-byte character is a lead byte followed by a trail byte; a lead byte without a
// trail byte behind it is a character of its own.
#pragma once

inline bool is_sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool is_sjis_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }
// True when the bytes at p begin a double-byte character (p[1] may be the terminating NUL).
inline bool is_sjis_pair(const char* p) {
  return is_sjis_lead(static_cast<unsigned char>(p[0])) && is_sjis_trail(static_cast<unsigned char>(p[1]));
}
