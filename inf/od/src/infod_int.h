// Online help's own helpers.
#pragma once

#include <string>

// The address of key's help page ("file:///..."), under cstHtml when it is set, else under the locale's
// "csthelp" directory of msgDir: empty when key has no page or the address is too long.
std::string InfOD_HelpPageAddress(const char *key, const char *cstHtml, const char *msgDir,
                                  const char *locale);
