// Passwords kept out of the region's storage and files (regdc_secret.cpp).
#pragma once

namespace regdc {

// Whether a libpq connection string (an XA open or close string) carries a password.
bool openStringNamesPassword(const char *text);
// The number of the first line of stanza file path whose XAOpen or XAClose carries a password, or 0.
int stanzaFileNamesPassword(const char *path);

} // namespace regdc
