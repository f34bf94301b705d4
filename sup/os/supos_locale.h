// Locale helpers: the process locale set and named by the region's short locale names (En_US, Ja_JP, ...),
// the LANG variable, and answers that depend on the locale: yes or no, valid multibyte text, the text of a
// system error number. The short names map to glibc locales through one fixed table; each name tries its
// UTF-8 locale, then the locale of its older code set, then "C", so a machine with only C, C.UTF-8 and POSIX
// still runs. None of these take a lock: setting the locale or LANG while other threads use them is the
// caller's to avoid.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>

// Locale categories as the region numbers them.
enum : int32_t {
    SUPOS_LC_ALL = 0,
    SUPOS_LC_COLLATE = 1,
    SUPOS_LC_CTYPE = 2,
    SUPOS_LC_MONETARY = 3,
    SUPOS_LC_NUMERIC = 4,
    SUPOS_LC_TIME = 5,
};

// Sets the locale of category and returns the short name of the locale now in force for it: "En_US" for a
// locale the table does not know, "C" for the C locale. Returns null, changing nothing, when LANG is not set,
// the category is unknown or no locale could be set.
//   name null: only asks.
//   name "" (and whatever name while LANG is "ZHTW950" or "ZHCN936"): the locale the environment names;
//     when glibc cannot read it and LANG holds a short name of the table (the Chinese LANG values stand for
//     Zh_TW and zh_CN), that name's locales as below.
//   a short name of the table: its first row's locales, falling back as described above.
//   any other name: handed to the system as it stands.
KOVA_EXPORT const char *SupOS_SetLocale(int32_t category, const char *name);

// Sets LANG to name, "En_GB" and "en_GB" becoming "En_US" and "en_US". A null name changes nothing.
KOVA_EXPORT void SupOS_SetLang(const char *name);

// Classifies answer by the yes and no expressions of the current locale (LC_MESSAGES): 1 yes, 0 no, -1
// neither (also for a null answer); -2 when the yes expression is empty or cannot be compiled by
// SupOS_Regcomp, -3 the same for the no expression.
KOVA_EXPORT int32_t SupOS_rpmatch(const char *answer);

// The address of the first byte of text that does not begin a complete character of the current locale's
// encoding (LC_CTYPE), or null when text (null included) is valid to its end.
KOVA_EXPORT const char *SupOS_mbsinvalid(const char *text);

// Copies the part of locale before its first blank (space or tab) into out, which must hold
// SupOS_NativeLocaleLength(locale) + 1 bytes, and returns out; returns null, out untouched, for a null or
// empty locale or a null out.
KOVA_EXPORT char *SupOS_NativeLocale(char *out, const char *locale);
// The length in bytes of what SupOS_NativeLocale copies; 0 for a null locale.
KOVA_EXPORT size_t SupOS_NativeLocaleLength(const char *locale);

// Puts the system's text for error number error into buffer (size bytes, cut to size - 1 bytes and
// terminated when longer) and returns 0; returns -1 when there is no text, or no buffer or size 0.
KOVA_EXPORT int32_t SupOS_GetErrorString(int32_t error, char *buffer, size_t size);

// SupOS_SwapByteArray, the two byte-order helpers of this service, are internal: src/supos_swap.h.
