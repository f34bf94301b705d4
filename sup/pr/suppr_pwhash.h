// Password hashing for user definitions: a password of at most 8 characters is padded to 8 with filler bytes
// and hashed by SupOS_crypt under the region's salt; the 11 hash characters, without the salt, are what a
// definition keeps. Salt and fillers are settings of the product key (below) with built-in defaults; they
// are mixed into every stored hash, so all processes and tools must read the same values, and changing them
// makes every stored hash fail to verify.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPPR_CRYPT_INVALID = 0x1C200004u,  // a null argument, or a salt or filler setting that is not valid
    SUPPR_CRYPT_TOO_LONG = 0x1C20000Fu, // the password has more than 8 characters
};

// Bytes of a hash buffer with its terminator: a quoted password's hash keeps its quotes.
#define SUPPR_CRYPT_HASH_SIZE 12
#define SUPPR_CRYPT_QUOTED_HASH_SIZE 14

// Settings, read through SupOS_GetRegistry at each hash; empty or missing means the default.
//   PasswordSalt: two characters of the crypt(3) alphabet ('.', '/', '0'-'9', 'A'-'Z', 'a'-'z').
//   PasswordFiller: 14 printable ASCII characters other than blank: for each count p of filler bytes from 1
//   to 7, the leading filler byte, then the trailing one.
#define SUPPR_CRYPT_SALT_VALUE "PasswordSalt"
#define SUPPR_CRYPT_FILLER_VALUE "PasswordFiller"
#define SUPPR_CRYPT_DEFAULT_SALT "t4"
#define SUPPR_CRYPT_DEFAULT_FILLER "k%Q7!zR2^mW9@x"

// Hashes password into hash. A password of at least two characters that starts and ends with a double quote
// is quoted: the quotes do not count and enclose the hash too. Characters are bytes. An empty password
// (empty, or the two quotes alone) is copied as its own hash. Returns 0; SUPPR_CRYPT_TOO_LONG with nothing
// written for more than 8 characters; SUPPR_CRYPT_INVALID with nothing written for a null argument or a
// setting that is not valid (logged with the setting's name). Neither the password nor the padded text is
// ever traced or logged.
KOVA_EXPORT uint32_t SupPR_Crypt(const char *password, char *hash);

// ---- the stored form of a password ----
// A new password is stored as a salted hash of the system's crypt library (yescrypt, "$y$", else
// SHA-512-crypt, "$6$"), each with a random salt of its own. The 11-character form above is the older one:
// it is still verified, so that definitions written with it keep working until their next sign-on.
#define SUPPR_PWHASH_SIZE 112 // a stored hash with its terminator
enum : uint32_t {
    SUPPR_PWHASH_FAILED = 0x1C200014u, // the crypt library made no hash (no random bytes, no method)
};
// Hashes password (at most 8 characters) into hash: 0; SUPPR_CRYPT_TOO_LONG, SUPPR_CRYPT_INVALID (null
// argument) or SUPPR_PWHASH_FAILED with hash emptied. An empty password is stored as the empty text.
KOVA_EXPORT uint32_t SupPR_HashPassword(const char *password, char hash[SUPPR_PWHASH_SIZE]);
// 1 when password is the one stored (a crypt-library hash, the older 11-character form, or the empty text
// for the empty password), compared in constant time; 0 otherwise. *older (may be null) is 1 when the
// stored form is the older one.
KOVA_EXPORT int32_t SupPR_VerifyPassword(const char *password, const char *stored, int32_t *older);
