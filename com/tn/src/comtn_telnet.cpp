// The TN3270 telnet reader: a byte-at-a-time state machine whose every buffer is bounded.
#include "com/tn/comtn_telnet.h"

// Returns false so that feed() can end with it directly. state_ may stay as it was, because feed()
// tests the flag before anything else.
bool ComTN_TelnetReader::fail() {
    broken_ = true;
    record_.clear();
    sub_.clear();
    records_.clear(); // nothing of a broken stream is served
    return false;
}

// The parse state lives in members, so a command split between two calls resumes where it stopped.
// A false return is final: later calls consume nothing.
bool ComTN_TelnetReader::feed(const uint8_t *data, size_t n) {
    if (broken_) return false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
        case DATA:
            if (b == COMTN_IAC) {
                state_ = COMMAND;
            } else {
                if (record_.size() >= COMTN_RECORD_MAX) return fail();
                record_.push_back(char(b));
            }
            break;
        case COMMAND:
            state_ = DATA;
            // A doubled 0xFF stands for one data byte: 7D C1 FF FF C2 adds 7D C1 FF C2 to the
            // record.
            if (b == COMTN_IAC) {
                if (record_.size() >= COMTN_RECORD_MAX) return fail();
                record_.push_back(char(b));
            } else if (b == COMTN_EOR) {
                // Records wait here until nextRecord() takes them, so a caller that keeps feeding
                // without draining reaches this bound.
                if (records_.size() >= COMTN_PENDING_MAX) return fail();
                records_.push_back(std::move(record_));
                // A moved-from string has an unspecified value; the next record needs this clear
                // to start empty.
                record_.clear();
            } else if (b == COMTN_DO || b == COMTN_DONT || b == COMTN_WILL || b == COMTN_WONT) {
                verb_ = b;
                state_ = OPTION;
            } else if (b == COMTN_SB) {
                sub_.clear();
                state_ = SUB;
            } else if (b == COMTN_SE) {
                return fail(); // an end of a subnegotiation that never began
            }
            // Any other command (NOP, GA, AYT, ...) carries nothing for a 3270 session.
            break;
        case OPTION:
            // Only a refused terminal type is remembered; answers about other options are consumed
            // without effect.
            if (b == COMTN_OPT_TTYPE && verb_ == COMTN_WONT) refusedType_ = true;
            state_ = DATA;
            break;
        case SUB:
            if (b == COMTN_IAC) {
                state_ = SUB_COMMAND;
            } else {
                if (sub_.size() >= COMTN_SUB_MAX) return fail();
                sub_.push_back(char(b));
            }
            break;
        case SUB_COMMAND:
            if (b == COMTN_IAC) {
                if (sub_.size() >= COMTN_SUB_MAX) return fail();
                sub_.push_back(char(b));
                state_ = SUB;
            } else if (b == COMTN_SE) {
                state_ = DATA;
                // TERMINAL-TYPE IS name: a name of printable characters, once.
                if (sub_.size() >= 2 && uint8_t(sub_[0]) == COMTN_OPT_TTYPE && sub_[1] == 0) {
                    const std::string name = sub_.substr(2);
                    if (name.empty() || name.size() > COMTN_TTYPE_MAX || !terminalType_.empty())
                        return fail();
                    // A blank is refused too. Where char is signed, bytes from 0x80 up are
                    // negative and fail the first test; where it is unsigned, they fail the
                    // second.
                    for (char c : name)
                        if (c < 0x21 || c > 0x7E) return fail();
                    terminalType_ = name;
                }
                // Any other subnegotiation is dropped here without being interpreted.
                sub_.clear();
            } else {
                return fail();
            }
            break;
        }
    }
    return true;
}

bool ComTN_TelnetReader::nextRecord(std::string *record) {
    if (records_.empty()) return false;
    *record = std::move(records_.front());
    records_.pop_front();
    return true;
}

// The inverse of feed() for one record: F5 FF C3 becomes F5 FF FF C3 FF EF.
std::string ComTN_FrameRecord(const std::string &record) {
    std::string framed;
    framed.reserve(record.size() + record.size() / 16 + 2);
    for (char c : record) {
        framed.push_back(c);
        if (uint8_t(c) == COMTN_IAC) framed.push_back(c);
    }
    framed.push_back(char(COMTN_IAC));
    framed.push_back(char(COMTN_EOR));
    return framed;
}

// The 1 is SEND. The name comes back as the subnegotiation feed() reads, a refusal as WONT.
std::string ComTN_AskTerminalType() {
    return {char(COMTN_IAC),
            char(COMTN_DO),
            char(COMTN_OPT_TTYPE),
            char(COMTN_IAC),
            char(COMTN_SB),
            char(COMTN_OPT_TTYPE),
            1,
            char(COMTN_IAC),
            char(COMTN_SE)};
}

// DO covers what the emulator sends and WILL what this side sends, so both options are negotiated
// in both directions.
std::string ComTN_AskModes() {
    return {char(COMTN_IAC),        char(COMTN_DO),      char(COMTN_OPT_EOR), char(COMTN_IAC),
            char(COMTN_WILL),       char(COMTN_OPT_EOR), char(COMTN_IAC),     char(COMTN_DO),
            char(COMTN_OPT_BINARY), char(COMTN_IAC),     char(COMTN_WILL),    char(COMTN_OPT_BINARY)};
}
