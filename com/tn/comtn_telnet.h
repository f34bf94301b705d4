// The telnet side of a TN3270 session (classic TN3270: TERMINAL-TYPE, END-OF-RECORD and BINARY, no TN3270E):
// the reader that takes the bytes an emulator sends apart into its terminal type and its records, and the
// framing of records the other way. Every byte is outside input: a record, a subnegotiation, the terminal
// type and the records waiting to be taken are bounded, and a stream that breaks a bound or the protocol
// leaves the reader broken for good (the session ends).
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

enum : uint8_t {
    COMTN_IAC = 0xFF,
    COMTN_DONT = 0xFE,
    COMTN_DO = 0xFD,
    COMTN_WONT = 0xFC,
    COMTN_WILL = 0xFB,
    COMTN_SB = 0xFA,
    COMTN_SE = 0xF0,
    COMTN_EOR = 0xEF,
    COMTN_OPT_BINARY = 0x00,
    COMTN_OPT_TTYPE = 0x18,
    COMTN_OPT_EOR = 0x19,
};

enum : size_t {
    COMTN_RECORD_MAX = 16384, // bytes of one inbound record (a 27 x 132 screen read whole is under 8 KiB)
    COMTN_PENDING_MAX = 8,    // records read ahead of the session
    COMTN_SUB_MAX = 64,       // bytes of one subnegotiation
    COMTN_TTYPE_MAX = 40,     // characters of a terminal type
};

class ComTN_TelnetReader {
  public:
    // Takes n bytes: false once the stream is broken (then and ever after).
    bool feed(const uint8_t *data, size_t n);
    bool broken() const { return broken_; }
    // The terminal type the emulator named (empty until then), and whether it refused to name one.
    const std::string &terminalType() const { return terminalType_; }
    bool refusedTerminalType() const { return refusedType_; }
    // The oldest whole record (telnet commands taken out, IAC IAC as one 0xFF): false when none.
    bool nextRecord(std::string *record);
    size_t pending() const { return records_.size(); }

  private:
    bool fail();
    enum State { DATA, COMMAND, OPTION, SUB, SUB_COMMAND };
    State state_ = DATA;
    uint8_t verb_ = 0;
    bool broken_ = false, refusedType_ = false;
    std::string record_, sub_, terminalType_;
    std::deque<std::string> records_;
};

// The record as it goes to the emulator: every 0xFF doubled, IAC EOR appended.
std::string ComTN_FrameRecord(const std::string &record);
// What the gateway sends first: DO TERMINAL-TYPE and the request to send it.
std::string ComTN_AskTerminalType();
// What it sends once the type came: END-OF-RECORD and BINARY both ways.
std::string ComTN_AskModes();
