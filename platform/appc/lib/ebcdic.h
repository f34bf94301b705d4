// The names the APPC blocks carry in EBCDIC (code page 037) and the node's frames in ASCII: letters, digits
// and the few marks LU, mode, TP and user names hold. A name with any other character has no ASCII form here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Each character a name may hold, and its EBCDIC byte at the same place.
constexpr char kNameAscii[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.@#$-_*/:%&";
constexpr uint8_t kNameEbcdic[] = {
    0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x81, 0x82, 0x83, 0x84,
    0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0xA2,
    0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7,
    0xF8, 0xF9, 0x4B, 0x7C, 0x7B, 0x5B, 0x60, 0x6D, 0x5C, 0x61, 0x7A, 0x6C, 0x50};
static_assert(sizeof kNameEbcdic == sizeof kNameAscii - 1);

// The EBCDIC name in Width bytes up to its first blank or NUL, in ASCII; empty when a character has no form.
inline std::string appcFromEbcdic(const uint8_t *in, size_t width) {
    std::string out;
    for (size_t i = 0; i < width && in[i] != 0x40 && in[i] != 0; ++i) {
        const void *at = std::memchr(kNameEbcdic, in[i], sizeof kNameEbcdic);
        if (at == nullptr) return std::string();
        out += kNameAscii[static_cast<const uint8_t *>(at) - kNameEbcdic];
    }
    return out;
}

// Name into Width bytes of EBCDIC blank-padded (0x40); a character without a form becomes a blank.
inline void appcToEbcdic(const std::string &name, uint8_t *out, size_t width) {
    std::memset(out, 0x40, width);
    for (size_t i = 0; i < width && i < name.size(); ++i) {
        const char *at = name[i] ? std::strchr(kNameAscii, name[i]) : nullptr;
        if (at != nullptr) out[i] = kNameEbcdic[at - kNameAscii];
    }
}

// An ASCII field of Width bytes up to its first blank or NUL.
inline std::string appcTrimmed(const uint8_t *in, size_t width) {
    size_t n = 0;
    while (n < width && in[n] != ' ' && in[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char *>(in), n);
}

// Name into Width bytes of ASCII blank-padded.
inline void appcPadded(const std::string &name, uint8_t *out, size_t width) {
    std::memset(out, ' ', width);
    std::memcpy(out, name.data(), name.size() < width ? name.size() : width);
}

} // namespace
