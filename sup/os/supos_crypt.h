// The traditional DES-based crypt(3) of UNIX systems, computed by the region itself so that every process of
// every machine gets the same hash without depending on what the system's crypt library still offers.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

#define SUPOS_CRYPT_SIZE 14 // the result: two salt characters, 11 of hash and the terminator

// Hashes the first 8 characters of key (the low 7 bits of each) with the two-character salt; a salt of one
// character counts as that character twice. Returns the 13-character result, salt first, in storage of the
// calling thread that its next call overwrites; null for a null key, or a null or empty salt. Salt characters
// outside the crypt(3) alphabet ('.', '/', '0'-'9', 'A'-'Z', 'a'-'z') count by the low 6 bits of the same
// arithmetic and are copied into the result as they stand.
KOVA_EXPORT const char *SupOS_crypt(const char *key, const char *salt);
