// The temporary-storage tests' task issuing READQ TS, WRITEQ TS and DELETEQ TS through the command interface
// as a program does, with the program's fields the answers land in.
#pragma once

#include "dam/ts/test/damts_region.h"

#include "pin/ca/pinca.h"
#include "sto/ta/test/stota_command.h"

#include <cstring>
#include <string>

namespace damtstest {

// Each of the three commands fills an argument block, issues it, keeps what issue() returns in
// branch_ and hands back resp(). The response alone does not show an abend, so the tests look for
// 1 in branch_ as well. All commands of a test share these fields, so an answer has to be looked
// at before the next command is issued.
class TSCommands : public stotatest::CommandFixture<TSQueues> {
  protected:
    // WRITEQ TS QUEUE(name) FROM(data) LENGTH(n) [ITEM(&item)] [MAIN] plus more option bits.
    uint32_t writeq(const char *name, const std::string &data, uint32_t more = 1u << KOVA_BIT_WRITEQ_TS_MAIN,
                    int32_t length = -1) {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                              1u << KOVA_BIT_WRITEQ_TS_LENGTH |
                                              1u << KOVA_BIT_WRITEQ_TS_ITEM | 1u << KOVA_BIT_NOHANDLE | more);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], name);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data.data());
        // A length of -1 stands for the size of data, so -1 itself cannot be sent, while 0 and -5
        // go through as given. The slot takes 16 bits: data above 32767 bytes would not get its
        // true length.
        kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH],
                        int16_t(length != -1 ? length : int32_t(data.size())));
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_ITEM], &item_); // a rewrite's number, or the new one
        branch_ = issue(&b);
        return resp();
    }
    // READQ TS QUEUE(name) INTO(into_) LENGTH(&length_) NUMITEMS(&items_) [ITEM(item)] or SET(&set_).
    uint32_t readq(const char *name, int16_t item, int16_t size = sizeof into_, bool set = false,
                   void *into = nullptr) {
        uint32_t mask = 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_LENGTH |
                        1u << KOVA_BIT_READQ_TS_NUMITEMS | 1u << KOVA_BIT_NOHANDLE |
                        (set ? 1u << KOVA_BIT_READQ_TS_SET : 1u << KOVA_BIT_READQ_TS_INTO);
        // Zero is sent as an item number, so that a test can see it refused with ITEMERR; a
        // negative item asks for NEXT and leaves the ITEM slot unset.
        if (item > 0 || item == 0) mask |= 1u << KOVA_BIT_READQ_TS_ITEM;
        if (item < 0) mask |= 1u << KOVA_BIT_READQ_TS_NEXT;
        PinCA_ArgBlock b = kova_block(KOVA_FN_READQ_TS, mask);
        kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], name);
        // Zeros let text() end right after the new data, and the -1 in items_ tells a field left
        // alone from a count of 0.
        std::memset(into_, 0, sizeof into_);
        // Room on the way in, the item's whole length on the way out: "three" read with size 2
        // leaves "th" in into_ and 5 here.
        length_ = size;
        items_ = -1;
        set_ = nullptr;
        if (set)
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_SET], &set_);
        else
            kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into != nullptr ? into : into_);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], &length_);
        kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_NUMITEMS], &items_);
        if (item >= 0) kova_slot_set16(b.ArgValues[KOVA_BIT_READQ_TS_ITEM], item);
        branch_ = issue(&b);
        return resp();
    }
    uint32_t deleteq(const char *name, const char *sysid = nullptr) {
        PinCA_ArgBlock b =
            kova_block(KOVA_FN_DELETEQ_TS, 1u << KOVA_BIT_DELETEQ_TS_QUEUE | 1u << KOVA_BIT_NOHANDLE |
                                               (sysid ? 1u << KOVA_BIT_DELETEQ_TS_SYSID : 0));
        kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_QUEUE], name);
        if (sysid != nullptr) kova_slot_set_name(b.ArgValues[KOVA_BIT_DELETEQ_TS_SYSID], sysid);
        branch_ = issue(&b);
        return resp();
    }
    // The bound matters when an item fills all 64 bytes and leaves no zero to stop at.
    std::string text() const { return std::string(into_, strnlen(into_, sizeof into_)); }

    char into_[64] = {};
    int16_t length_ = 0, items_ = 0, item_ = 0;
    void *set_ = nullptr;
    int branch_ = 0;
};

} // namespace damtstest
