// kovadef's library: definitions from a stanza file put into a running region through CURD, the built-in
// transaction that converses with a client terminal (one request record per definition, one reply record
// each). The file is outside input: it is split into stanzas within fixed bounds before any of it is
// converted, and every reply the region sends is checked before it is used.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Bounds of a definitions file.
enum : uint32_t {
    COMDF_FILE_MAX = 4u << 20, // bytes
    COMDF_LINE_MAX = 4095,     // characters of a line, its end not counted (the region's stanza reader's)
    COMDF_STANZAS_MAX = 5000,
    COMDF_ATTRIBUTES_MAX = 500, // attribute lines of one stanza
    COMDF_KEY_MAX = 64,
};

// What is wrong with a file or a stanza, and where (a line number from 1).
enum ComDF_Fault : int {
    COMDF_FAULT_NONE = 0,
    COMDF_FAULT_LINE,       // neither a key line, an attribute, a comment nor a blank line
    COMDF_FAULT_LONG,       // a line too long, or a NUL byte in it
    COMDF_FAULT_DEFAULT,    // the default stanza (an empty key)
    COMDF_FAULT_DUPLICATE,  // a key that stands twice
    COMDF_FAULT_TOO_BIG,    // too many bytes, stanzas or attribute lines
    COMDF_FAULT_EMPTY,      // no stanza at all
    COMDF_FAULT_KEY,        // a key the class does not take
    COMDF_FAULT_VALUE,      // an attribute or value the class refuses
    COMDF_FAULT_MANDATORY,  // a mandatory attribute neither given nor in the default stanza
    COMDF_FAULT_NO_DEFAULT, // the region's stanza file of the class has no usable default stanza
};

struct ComDF_Line {
    uint32_t Number;
    std::string Text; // without its line end
};
struct ComDF_Stanza {
    std::string Key;
    uint32_t Line = 0; // of the key
    std::vector<ComDF_Line> Attributes;
};
struct ComDF_Parsed {
    std::vector<ComDF_Stanza> Stanzas;
    ComDF_Fault Fault = COMDF_FAULT_NONE;
    uint32_t FaultLine = 0;
};

// Splits length bytes of a definitions file into stanzas: a key line ("KEY:"), attribute lines
// ("Keyword=value"), a blank line or the end of the file after each; '#' lines are comments. The first fault
// ends the split (Stanzas then hold what came before it).
KOVA_EXPORT ComDF_Parsed ComDF_ParseStanzas(const char *text, size_t length);

// The class of a class name ("PD", "pd", ...) that CURD installs: 0 to 14, or -1.
KOVA_EXPORT int32_t ComDF_ClassOf(const char *name);

// The run-time entry of stanza in class Class: the class's default stanza in the region's stanza file (the
// process's names must be the region's, SupPR_InitNames), then the stanza's attributes over it; every value
// checked as a start-up install checks it. *key receives the key as the store keeps it. COMDF_FAULT_NONE,
// or the fault with *line.
KOVA_EXPORT ComDF_Fault ComDF_BuildEntry(int32_t Class, const ComDF_Stanza &stanza,
                                         std::vector<uint8_t> *entry, std::string *key, uint32_t *line);

// The definition of stanza written into the region's stanza file of the class and its recovery image, in
// place of one of the same key, so that the next cold or auto start installs it; and a key removed from
// both. 0 or the store's code, with *file "stanza" or "auto" for the file that failed.
KOVA_EXPORT uint32_t ComDF_KeepEntry(int32_t Class, const ComDF_Stanza &stanza, const char **file);
KOVA_EXPORT uint32_t ComDF_DropEntry(int32_t Class, const std::string &key, const char **file);

// Prints the keys of the class's stanza file, one a line (" (faulty)" after one that does not convert):
// 0 or the store's code.
KOVA_EXPORT uint32_t ComDF_ListKeys(int32_t Class, FILE *out);

// The request records of CURD: an install of entry under key, or an uninstall of key.
enum : uint32_t {
    COMDF_REQUEST_INSTALL = 0,
    COMDF_REQUEST_UNINSTALL = 1,
    COMDF_REQUEST_HEADER = 88,
    COMDF_REQUEST_SHORTEST = 92,
    COMDF_REPLY_SIZE = 12,
};
KOVA_EXPORT std::string ComDF_Request(uint32_t request, int32_t Class, const std::string &key,
                                      const std::vector<uint8_t> &entry);
// Whether length bytes are one whole reply record: its code into *code.
KOVA_EXPORT bool ComDF_Reply(const void *bytes, size_t length, uint32_t *code);

// One conversation with CURD over a client terminal of the region: the terminal is installed by net name
// netName through CHAT, CURD runs on it with the caller's identity, each request goes as one message and
// its reply is checked; CURD ends the conversation and uninstalls the terminal.
enum ComDF_Result : int {
    COMDF_DONE = 0,
    COMDF_NO_SERVER,   // this process could not serve the terminal interface
    COMDF_NO_LISTENER, // no listener of the region answers
    COMDF_NO_TERMINAL, // CHAT did not install the terminal
    COMDF_NO_CURD,     // CURD did not run, or ended before the conversation did
    COMDF_BAD_REPLY,   // the region sent something that is no reply of the conversation
};
struct ComDF_Answer {
    bool Answered = false;
    uint32_t Code = 0;
};
// One converse turn of the conversation: length bytes came from the region (nothing at the first turn, then
// the reply to the request sent last); the next request, when it fits room, goes back, else nothing, which
// ends the conversation. Anything but a whole reply record where one is due marks the conversation Bad and
// ends it; requests after it stay unanswered.
struct ComDF_Turns {
    const std::vector<std::string> *Requests = nullptr;
    std::vector<ComDF_Answer> *Answers = nullptr; // one per request
    size_t Sent = 0;
    bool Ended = false, Bad = false;
};
KOVA_EXPORT const std::string *ComDF_Turn(ComDF_Turns *turns, const void *in, uint32_t length, uint32_t room);
struct ComDF_Session {
    uint32_t Status = 0; // the runtime's status of a call that failed
    int32_t Result = 0;  // the listener's result of CHAT or CURD
    std::string TermId, Abend;
};
KOVA_EXPORT ComDF_Result ComDF_Converse(const char *region, const char *netName,
                                        const std::vector<std::string> &requests,
                                        std::vector<ComDF_Answer> *answers, ComDF_Session *session);
