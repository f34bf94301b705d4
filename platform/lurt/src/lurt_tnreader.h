// The client side of a TN3270E session's telnet stream (TN3270 when the host does not offer TN3270E): the
// reader takes the host's bytes apart into its negotiation, which it answers, and its 3270 records, and
// frames the records the other way. Every byte is the host's, so outside input: a record, a subnegotiation,
// the records waiting and the telnet commands are bounded, and a stream that breaks a bound or the protocol
// leaves the reader broken for good (the session ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// What the runtime's tests reach beyond its interface.
#define LURT_TESTED __attribute__((visibility("default")))

enum : size_t {
    LURT_TN_RECORD_MAX = 32768, // bytes of one record from the host (a 27 x 132 screen is under 16 KiB)
    LURT_TN_PENDING_MAX = 16,   // records waiting for a RECEIVE
    LURT_TN_SUB_MAX = 128,      // bytes of one subnegotiation
    LURT_TN_COMMANDS_MAX = 256, // option commands of one session (a host that keeps negotiating is broken)
    LURT_TN_NAME_MAX = 32,      // characters of a device type or device name
};

struct LuRTTnRecord {
    std::string Data; // the 3270 data stream, the TN3270E header taken off
    uint16_t Seq;     // the header's sequence number; 0 in TN3270
};

class LURT_TESTED LuRTTnReader {
  public:
    // deviceType as TERMINAL-TYPE and DEVICE-TYPE name it ("IBM-3278-2-E"); deviceName the LU asked for
    // (empty: any).
    LuRTTnReader(std::string deviceType, std::string deviceName);
    // Takes n bytes: false once the stream is broken (then and ever after).
    bool feed(const uint8_t *data, size_t n);
    bool broken() const { return broken_; }
    // The answers to send to the host, taken.
    std::string takeReplies();
    // Negotiated: TN3270E agreed with its device and functions, or TN3270's terminal type, binary and
    // end of record both ways.
    bool ready() const;
    bool tn3270e() const { return will_[IX_TN3270E] && deviceAgreed_; }
    // The host refused the device asked for (DEVICE-TYPE REJECT) and its reason.
    bool rejected() const { return rejected_; }
    uint8_t rejectReason() const { return rejectReason_; }
    const std::string &deviceName() const { return connectedName_; } // the host's name for the device
    bool nextRecord(LuRTTnRecord *record);
    const LuRTTnRecord *peek() const { return records_.empty() ? nullptr : &records_.front(); }
    size_t pending() const { return records_.size(); }
    // The record as it goes to the host: in TN3270E behind a header of 3270-DATA with seq, every 0xFF
    // doubled, IAC EOR appended.
    std::string frame(const std::string &data, uint16_t seq) const;

  private:
    enum : uint8_t { IX_BINARY = 0, IX_TTYPE = 1, IX_EOR = 2, IX_TN3270E = 3, OPTS = 4 }; // will_ and do_
    bool fail();
    void option(uint8_t verb, uint8_t code);
    bool subnegotiation();
    bool tn3270eSub();
    bool record();
    void reply(std::initializer_list<uint8_t> bytes);
    void replySub(const std::string &body);

    enum State { DATA, COMMAND, OPTION, SUB, SUB_COMMAND };
    State state_ = DATA;
    uint8_t verb_ = 0;
    bool broken_ = false;
    bool will_[OPTS] = {}, do_[OPTS] = {};
    bool typeSent_ = false, deviceAgreed_ = false, functionsAgreed_ = false, responses_ = false;
    bool rejected_ = false;
    uint8_t rejectReason_ = 0;
    size_t commands_ = 0;
    std::string deviceType_, deviceName_, connectedName_;
    std::string record_, sub_, replies_;
    std::deque<LuRTTnRecord> records_;
};
