// The traditional crypt(3): DES of FIPS 46 with its standard tables, the expansion table altered by the salt,
// a zero block encrypted 25 times under the key. Bits are held one per byte, so every table is a plain list
// of 1-based bit positions and one selection helper applies IP, FP, PC1, PC2, E and P alike.
// All state lives on the caller's stack and the result in storage of the calling thread; the key's bits are
// wiped before returning and the key itself is never traced.
#include "sup/os/supos_crypt.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>
#include <utility>

namespace {

const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

// Permuted choice 1: the 28 bits of C, then the 28 of D.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                          35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                          46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The eight S-boxes, each as its four rows of 16.
// clang-format off
const uint8_t kS[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
};
// clang-format on

const char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// out[i] = in[table[i] - 1] for count positions; out and in must not overlap.
void pick(const uint8_t *in, const uint8_t *table, size_t count, uint8_t *out) {
    for (size_t i = 0; i < count; ++i)
        out[i] = in[table[i] - 1];
}

// The 6-bit value of a salt character: its place in the alphabet, and for other characters the low 6 bits of
// the same arithmetic.
unsigned saltValue(char c) {
    const int code = static_cast<unsigned char>(c);
    const int v = code > 'Z' ? code - 59 : code < ':' ? code - 46 : code - 53;
    return static_cast<unsigned>(v) & 0x3Fu;
}

// The 16 subkeys of the 64 key bits. Rotating both halves round by round returns them to their start after
// 16 rounds, so the subkeys are the same for each of the 25 encryptions and are made once.
void keySchedule(const uint8_t key[64], uint8_t subkeys[16][48]) {
    uint8_t cd[56];
    pick(key, kPC1, 56, cd);
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            const uint8_t c0 = cd[0], d0 = cd[28];
            std::memmove(cd, cd + 1, 27);
            std::memmove(cd + 28, cd + 29, 27);
            cd[27] = c0;
            cd[55] = d0;
        }
        pick(cd, kPC2, 48, subkeys[round]);
    }
    explicit_bzero(cd, sizeof cd);
}

// One DES encryption of block in place with the given expansion table.
void encrypt(uint8_t block[64], const uint8_t subkeys[16][48], const uint8_t e[48]) {
    uint8_t lr[64];
    pick(block, kIP, 64, lr);
    uint8_t *left = lr, *right = lr + 32;
    for (int round = 0; round < 16; ++round) {
        uint8_t x[48];
        pick(right, e, 48, x);
        for (int i = 0; i < 48; ++i)
            x[i] ^= subkeys[round][i];
        uint8_t sOut[32];
        for (int box = 0; box < 8; ++box) {
            const uint8_t *b = x + 6 * box;
            const unsigned row = unsigned(b[0] << 1 | b[5]);
            const unsigned column = unsigned(b[1] << 3 | b[2] << 2 | b[3] << 1 | b[4]);
            const uint8_t v = kS[box][16 * row + column];
            for (int bit = 0; bit < 4; ++bit)
                sOut[4 * box + bit] = (v >> (3 - bit)) & 1;
        }
        uint8_t f[32];
        pick(sOut, kP, 32, f);
        for (int i = 0; i < 32; ++i)
            left[i] ^= f[i];
        std::swap(left, right);
    }
    // The halves leave the last round exchanged once more: the preoutput is R16 L16.
    uint8_t preoutput[64];
    std::memcpy(preoutput, right, 32);
    std::memcpy(preoutput + 32, left, 32);
    pick(preoutput, kFP, 64, block);
}

} // namespace

KOVA_EXPORT const char *SupOS_crypt(const char *key, const char *salt) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s, %.2s)", "<hidden>", salt ? salt : "(null)");
    thread_local char result[SUPOS_CRYPT_SIZE];
    const char *answer = nullptr;
    if (key == nullptr || salt == nullptr || salt[0] == 0) {
        INFTR_EXIT_VALUE(answer, 0);
        return answer;
    }
    const char saltChars[2] = {salt[0], salt[1] != 0 ? salt[1] : salt[0]};

    // The low 7 bits of each of the first 8 characters, most significant first, each followed by a zero bit.
    uint8_t keyBits[64] = {};
    for (int i = 0; i < 8 && key[i] != 0; ++i)
        for (int bit = 0; bit < 7; ++bit)
            keyBits[8 * i + bit] = (static_cast<unsigned char>(key[i]) >> (6 - bit)) & 1;
    uint8_t subkeys[16][48];
    keySchedule(keyBits, subkeys);
    explicit_bzero(keyBits, sizeof keyBits);

    uint8_t e[48];
    std::memcpy(e, kE, sizeof e);
    for (int i = 0; i < 2; ++i) {
        const unsigned v = saltValue(saltChars[i]);
        for (int bit = 0; bit < 6; ++bit)
            if ((v >> bit) & 1) std::swap(e[6 * i + bit], e[6 * i + bit + 24]);
    }

    uint8_t block[66] = {}; // the two bits past the block stay zero for the last character
    for (int i = 0; i < 25; ++i)
        encrypt(block, subkeys, e);
    explicit_bzero(subkeys, sizeof subkeys);

    result[0] = saltChars[0];
    result[1] = saltChars[1];
    for (int i = 0; i < 11; ++i) {
        unsigned c = 0;
        for (int bit = 0; bit < 6; ++bit)
            c = c << 1 | block[6 * i + bit];
        result[2 + i] = kAlphabet[c];
    }
    result[13] = 0;
    answer = result;
    INFTR_EXIT_VALUE(answer, 0);
    return answer;
}
