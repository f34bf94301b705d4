// The TN3270E client's telnet reader: a byte-at-a-time state machine whose every buffer is bounded, and which
// answers each request of the host's negotiation once.
#include "platform/lurt/src/lurt_tnreader.h"

#include "base/telnet.h"

#include <utility>

namespace {

using namespace kovatelnet;

// The same numbers recur with different meanings because each group is read at its own place: 2 is
// DEVICE-TYPE as a subnegotiation word, RESPONSES in a function list, a response record as a
// header's data type, and "always respond" as its response flag.
enum : uint8_t {
    TTYPE_IS = 0,
    TTYPE_SEND = 1,
    // TN3270E subnegotiation words and functions.
    E_CONNECT = 1,
    E_DEVICE_TYPE = 2,
    E_FUNCTIONS = 3,
    E_IS = 4,
    E_REASON = 5,
    E_REJECT = 6,
    E_REQUEST = 7,
    E_SEND = 8,
    F_RESPONSES = 2,
    // TN3270E header: data types and response flags.
    H_3270_DATA = 0,
    H_RESPONSE = 2,
    H_ALWAYS_RESPONSE = 2,
    H_POSITIVE = 0,
};
// Data type, request flag, response flag, then the sequence number, high byte first.
constexpr size_t HEADER = 5;

// The results index will_ and do_, so they must stay equal to the header's IX_ constants. -1 marks
// an option this side does not speak, and callers test for it before indexing.
int optionIndex(uint8_t code) {
    switch (code) {
    case OPT_BINARY:
        return 0;
    case OPT_TTYPE:
        return 1;
    case OPT_EOR:
        return 2;
    case OPT_TN3270E:
        return 3;
    default:
        return -1;
    }
}

// Takes 1 to 32 printable characters without blanks. Control bytes fail, so a second CONNECT byte
// inside a name is refused, and so is any byte above 0x7E whether char is signed or not.
bool nameOk(const std::string &name) {
    if (name.empty() || name.size() > LURT_TN_NAME_MAX) return false;
    for (char c : name)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

// Doubles each 0xFF so that it cannot be taken for a command: 41 FF 42 goes out as 41 FF FF 42.
void appendEscaped(std::string &out, const std::string &bytes) {
    for (char c : bytes) {
        out.push_back(c);
        if (uint8_t(c) == IAC) out.push_back(c);
    }
}

} // namespace

LuRTTnReader::LuRTTnReader(std::string deviceType, std::string deviceName)
    : deviceType_(std::move(deviceType)), deviceName_(std::move(deviceName)) {}

// Returns false so that a caller can fail and return in one statement. broken_ is never reset, and
// feed() refuses all further bytes by it. Replies already queued stay and can still be taken.
bool LuRTTnReader::fail() {
    broken_ = true;
    record_.clear();
    sub_.clear();
    records_.clear(); // nothing of a broken stream is served
    return false;
}

// The bytes go out as they are, so this serves commands only; anything that may hold 0xFF as data
// goes through appendEscaped.
void LuRTTnReader::reply(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        replies_.push_back(char(b));
}

// Only the body is escaped. The IAC SB and IAC SE around it must stay single to be read as
// commands.
void LuRTTnReader::replySub(const std::string &body) {
    reply({IAC, SB});
    appendEscaped(replies_, body);
    reply({IAC, SE});
}

std::string LuRTTnReader::takeReplies() {
    return std::exchange(replies_, std::string());
}

// With TN3270E on, binary and end of record are not asked for separately. Without it, both must be
// agreed in both directions and the terminal type must have been sent.
bool LuRTTnReader::ready() const {
    if (broken_ || rejected_) return false;
    if (will_[IX_TN3270E]) return deviceAgreed_ && functionsAgreed_;
    return typeSent_ && will_[IX_BINARY] && do_[IX_BINARY] && will_[IX_EOR] && do_[IX_EOR];
}

// DO and DONT ask about what this side does, WILL and WONT about the host's side. A request is answered
// only when it changes the state, so that the two sides never loop.
void LuRTTnReader::option(uint8_t verb, uint8_t code) {
    const int i = optionIndex(code);
    if (verb == DO) {
        // No state is kept for an unknown option, so each DO of it is refused again; the bound on
        // commands_ limits how often.
        if (i < 0) {
            reply({IAC, WONT, code});
        } else if (!will_[i]) {
            will_[i] = true;
            reply({IAC, WILL, code});
        }
    } else if (verb == DONT) {
        if (i >= 0 && will_[i]) {
            will_[i] = false;
            reply({IAC, WONT, code});
            // Everything agreed under TN3270E goes with it, a refused device too, so that ready()
            // can still come true by the plain TN3270 terms.
            if (i == IX_TN3270E) deviceAgreed_ = functionsAgreed_ = responses_ = rejected_ = false;
        }
    } else if (verb == WILL) {
        // The host's binary and end of record are taken; it has no terminal type or TN3270E of its own.
        if (i == IX_BINARY || i == IX_EOR) {
            if (!do_[i]) {
                do_[i] = true;
                reply({IAC, DO, code});
            }
        } else {
            reply({IAC, DONT, code});
        }
    } else if (i >= 0 && do_[i]) { // WONT
        do_[i] = false;
        reply({IAC, DONT, code});
    }
}

bool LuRTTnReader::tn3270eSub() {
    if (!will_[IX_TN3270E]) return true; // not agreed: nothing of it counts
    const std::string &s = sub_;
    if (s.size() >= 3 && uint8_t(s[1]) == E_SEND && uint8_t(s[2]) == E_DEVICE_TYPE) {
        // The device name follows a CONNECT byte, and without a name that byte is left out as
        // well.
        std::string body = {char(OPT_TN3270E), char(E_DEVICE_TYPE), char(E_REQUEST)};
        body += deviceType_;
        if (!deviceName_.empty()) body += char(E_CONNECT) + deviceName_;
        replySub(body);
        return true;
    }
    if (s.size() >= 3 && uint8_t(s[1]) == E_DEVICE_TYPE && uint8_t(s[2]) == E_REJECT) {
        // A refused device is a valid answer, so the stream is not broken, but ready() stays false
        // while rejected_ is set. 0xFF stands for a reject that carries no reason.
        rejected_ = true;
        rejectReason_ = s.size() >= 5 && uint8_t(s[3]) == E_REASON ? uint8_t(s[4]) : 0xFF;
        return true;
    }
    if (s.size() >= 3 && uint8_t(s[1]) == E_DEVICE_TYPE && uint8_t(s[2]) == E_IS) {
        // The type runs from byte 3 to the CONNECT byte. In "IBM-3278-2-E", 01, "N1" the type's 12
        // characters fill 3 to 14, connect is 15 and the name starts at 16.
        const size_t connect = s.find(char(E_CONNECT), 3);
        const std::string type = s.substr(3, connect == std::string::npos ? std::string::npos : connect - 3);
        const std::string name = connect == std::string::npos ? std::string() : s.substr(connect + 1);
        if (!nameOk(type) || (connect != std::string::npos && !nameOk(name))) return fail();
        connectedName_ = name;
        // A repeated IS may change the name but does not send the function request again.
        if (!deviceAgreed_) {
            deviceAgreed_ = true;
            replySub({char(OPT_TN3270E), char(E_FUNCTIONS), char(E_REQUEST), char(F_RESPONSES)});
        }
        return true;
    }
    if (s.size() >= 3 && uint8_t(s[1]) == E_FUNCTIONS &&
        (uint8_t(s[2]) == E_IS || uint8_t(s[2]) == E_REQUEST)) {
        // An empty list also counts as only ours: the session is then agreed without responses. A
        // requested list of 2 and 0 is answered with a REQUEST for 2 alone, and functionsAgreed_
        // waits for a later answer.
        bool onlyOurs = true;
        for (size_t k = 3; k < s.size(); ++k)
            onlyOurs = onlyOurs && uint8_t(s[k]) == F_RESPONSES;
        const bool responses = s.find(char(F_RESPONSES), 3) != std::string::npos;
        if (uint8_t(s[2]) == E_IS) {
            if (!onlyOurs) return fail(); // the host agreed to what was never asked
            functionsAgreed_ = true;
            responses_ = responses;
            return true;
        }
        // The host asks for a list: agreed when this side has them all, else this side's part of it.
        std::string body = {char(OPT_TN3270E), char(E_FUNCTIONS), char(onlyOurs ? E_IS : E_REQUEST)};
        if (responses) body += char(F_RESPONSES);
        replySub(body);
        if (onlyOurs) {
            functionsAgreed_ = true;
            responses_ = responses;
        }
        return true;
    }
    return true; // anything else (ASSOCIATE, a SEND of another kind) carries nothing for this side
}

bool LuRTTnReader::subnegotiation() {
    if (sub_.empty()) return true;
    const uint8_t opt = uint8_t(sub_[0]);
    if (opt == OPT_TTYPE && sub_.size() == 2 && uint8_t(sub_[1]) == TTYPE_SEND) {
        // The type is told only after the host's DO for it was accepted.
        if (!will_[IX_TTYPE]) return true;
        replySub(std::string{char(OPT_TTYPE), char(TTYPE_IS)} + deviceType_);
        typeSent_ = true;
        return true;
    }
    if (opt == OPT_TN3270E) return tn3270eSub();
    return true;
}

bool LuRTTnReader::record() {
    // The buffer is emptied before any return, so a skipped record leaves nothing in front of the
    // next one.
    std::string data = std::exchange(record_, std::string());
    uint16_t seq = 0;
    if (tn3270e()) {
        if (data.size() < HEADER) return fail();
        const uint8_t type = uint8_t(data[0]), response = uint8_t(data[2]);
        // The bytes are widened as unsigned so that no sign bit spreads: 01 02 gives 258.
        seq = uint16_t((uint8_t(data[3]) << 8) | uint8_t(data[4]));
        if (type != H_3270_DATA) return true; // SSCP-LU, NVT, SCS data and responses reach no program
        // The positive answer repeats the record's sequence bytes and is queued once the record is
        // complete, whether or not a program has taken it. It is escaped because a sequence byte
        // can be 0xFF.
        if (responses_ && response == H_ALWAYS_RESPONSE) {
            std::string answer;
            appendEscaped(answer, {char(H_RESPONSE), 0, char(H_POSITIVE), data[3], data[4], 0});
            replies_ += answer;
            reply({IAC, EOR});
        }
        data.erase(0, HEADER);
    }
    // With 16 records waiting, one more breaks the session instead of being dropped silently.
    if (records_.size() >= LURT_TN_PENDING_MAX) return fail();
    records_.push_back({std::move(data), seq});
    return true;
}

// All progress is kept in members, so the input may be split anywhere, even between IAC and its
// command. A false return leaves the rest of the bytes unread.
bool LuRTTnReader::feed(const uint8_t *data, size_t n) {
    if (broken_) return false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = data[i];
        switch (state_) {
        case DATA:
            if (b == IAC) {
                state_ = COMMAND;
            } else {
                if (record_.size() >= LURT_TN_RECORD_MAX) return fail();
                record_.push_back(char(b));
            }
            break;
        case COMMAND:
            // Most commands lead back to data; the option verbs and SB override this below.
            state_ = DATA;
            if (b == IAC) {
                if (record_.size() >= LURT_TN_RECORD_MAX) return fail();
                record_.push_back(char(b));
            } else if (b == EOR) {
                if (!record()) return false;
            } else if (b == DO || b == DONT || b == WILL || b == WONT) {
                // Option verbs and subnegotiations share one count for the whole session; number
                // 257 breaks it.
                if (++commands_ > LURT_TN_COMMANDS_MAX) return fail();
                verb_ = b;
                state_ = OPTION;
            } else if (b == SB) {
                if (++commands_ > LURT_TN_COMMANDS_MAX) return fail();
                sub_.clear();
                state_ = SUB;
            } else if (b == SE) {
                return fail(); // the end of a subnegotiation that never began
            }
            // Any other command (NOP, GA, ...) carries nothing for a 3270 session.
            break;
        case OPTION:
            option(verb_, b);
            state_ = DATA;
            break;
        case SUB:
            if (b == IAC) {
                state_ = SUB_COMMAND;
            } else {
                if (sub_.size() >= LURT_TN_SUB_MAX) return fail();
                sub_.push_back(char(b));
            }
            break;
        case SUB_COMMAND:
            if (b == IAC) {
                if (sub_.size() >= LURT_TN_SUB_MAX) return fail();
                sub_.push_back(char(b));
                state_ = SUB;
            } else if (b == SE) {
                state_ = DATA;
                if (!subnegotiation()) return false;
                sub_.clear();
            } else {
                // Inside a subnegotiation IAC may only be doubled or followed by SE.
                return fail();
            }
            break;
        }
    }
    return true;
}

bool LuRTTnReader::nextRecord(LuRTTnRecord *record) {
    // With nothing waiting, *record is left as it was.
    if (records_.empty()) return false;
    *record = std::move(records_.front());
    records_.pop_front();
    return true;
}

std::string LuRTTnReader::frame(const std::string &data, uint16_t seq) const {
    std::string out;
    out.reserve(data.size() + data.size() / 16 + HEADER + 4);
    // The header is escaped like the data: sequence 255 goes out as 00 FF FF. Its response flag is
    // 0, so no response is asked of the host.
    if (tn3270e()) appendEscaped(out, {char(H_3270_DATA), 0, 0, char(seq >> 8), char(seq & 0xFF)});
    appendEscaped(out, data);
    out.push_back(char(IAC));
    out.push_back(char(EOR));
    return out;
}
