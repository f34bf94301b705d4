// Characters of the current locale's multibyte encoding, read one at a time. Internal to sup/os.
// A byte that does not start a character of the encoding counts as a character of its own, with a code no
// real character has, so callers can step over bad text without losing their place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace supos_mb {

// Codes of bytes that begin no character: this bit and the byte.
constexpr uint32_t kBadByte = 0x80000000u;

struct Char {
    uint32_t code; // the wide character, or kBadByte | byte
    size_t length; // bytes it takes, at least 1
    bool valid;    // false for a bad byte (an invalid or a cut-off sequence)
};

// The character at text, of which length > 0 bytes may be read (the terminator not among them).
Char next(const char *text, size_t length);

// Decodes length bytes of text into out, which has room for length codes; returns the count of characters.
size_t decode(const char *text, size_t length, uint32_t *out);

} // namespace supos_mb
