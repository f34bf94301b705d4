// Function shipping's test region: region storage started in the test process, which is an application
// server with a task control area, an EIB, task storage and the code-set tables, so that the stages meet
// the real converter pair and allocate real task storage. Helpers build the LINK options of a requester
// and read the messages as byte strings.
#pragma once

#include "com/fs/comfs.h"
#include "com/fs/comfs_xform.h"
#include "com/su/comsu.h"
#include "pin/ca/pinca.h"
#include "sto/re/test/store_region.h"
#include "sto/ta/stota.h"
#include "sto/ta/test/stota_region.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace comfstest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes bytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// A shipped browse of file ACCTS by 8-byte key into a 40-byte area, browse 0, as its messages travel.
const Bytes ACCTS = {0x00, 0x08, 0x02, 0xC1, 0xC3, 0xC3, 0xE3, 0xE2};
const Bytes BROWSE0 = {0x00, 0x05, 0x06, 0x00, 0x00};
inline Bytes startbrRequest(const std::string &key) {
    return cat({{0x0D, 0x43, 0x06, 0x0C, 0x00, 0x00, 0x06, 0xB8, 0x00, 0x28, 0x00, 0x20, 0xA0},
                ACCTS,
                BROWSE0,
                {0x00, 0x0B, 0x08},
                bytes(key)});
}
inline Bytes readnextRequest(const std::string &key) {
    return cat({{0x0D, 0x43, 0x06, 0x0E, 0x00, 0x00, 0x06, 0xFC, 0x00, 0x28, 0x00, 0x00, 0xB0},
                ACCTS,
                {0x00, 0x05, 0x06, 0x00, 0x28, 0x00, 0x05, 0x0C, 0x00, 0x00, 0x00, 0x0B, 0x08},
                bytes(key)});
}
inline Bytes readnextReply(const std::string &record, const std::string &key) {
    return cat({{0x07, 0x43, 0x06, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x7F, 0xFF, 0x00, 0x2B, 0x04},
                bytes(record),
                {0x00, 0x0B, 0x08},
                bytes(key)});
}
inline Bytes endbrRequest() {
    return cat(
        {{0x0D, 0x43, 0x06, 0x12, 0x00, 0x00, 0x06, 0xA0, 0x00, 0x28, 0x00, 0x00, 0x11}, ACCTS, BROWSE0});
}
// A file reply's header: the request code, then the condition bytes given.
inline Bytes fileReply(uint8_t code, Bytes rcode = {}) {
    return cat({{uint8_t(7 + rcode.size()), 0x43, 0x06, code, 0x00, 0x00, uint8_t(rcode.size())}, rcode});
}

inline std::string hex(const uint8_t *p, uint32_t n) {
    std::string s;
    char b[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", p[i]);
        s += b;
    }
    return s;
}
inline std::string hex(const Bytes &b) {
    return hex(b.data(), uint32_t(b.size()));
}

class FSRegion : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        RegRE_IEntry def = storetest::smallDefinition();
        def.MaxRegionPool = 8u << 20; // the code-set tables too
        def.MaxTaskPrivatePool = 1u << 20;
        ASSERT_NE(kovatest::startRegionStorage(def), nullptr);
        started_ = true;
        tca_ = storetest::buildTask(1, SUPPR_PROCESSTYPE_APPSERV, false);
        ASSERT_NE(tca_, nullptr);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        void *block = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), nullptr, 14, &block), QMV_OK);
        std::memset(block, 0, sizeof(EIB));
        tca_->Task.EIBPtr = static_cast<EIB *>(block);
        std::memcpy(eib()->EIBTRNID, "TST1", 4);
        SupOS_IcnvInit();
        ASSERT_EQ(ComSU_ConvertA2EInit(), QMV_OK);
    }
    void TearDown() override {
        ComSU_ConvertEnd();
        stotatest::endTaskStorage();
        RegionStorageTest::TearDown();
    }

    EIB *eib() const { return tca_->Task.EIBPtr.get(); }
    ComFS_TCATask &fs() const { return tca_->Task.TCA_ComFS; }
    std::string abendCode() const {
        char text[8];
        return SupER_AbToStr(text, tca_->Perm.AbendInfo.LatestAbend);
    }
    // The task's storage blocks now (each message buffer, COMMAREA and copy is one).
    uint16_t blocks() const {
        return tca_->Perm.StoTA.Chain.get() != nullptr ? tca_->Perm.StoTA.ChainCount : 0;
    }

    // The options of LINK PROGRAM(program), with COMMAREA(area) LENGTH DATALENGTH when area is given.
    static PincaOptions link(const char *program, void *area = nullptr, int16_t length = 0,
                             int16_t dataLength = 0) {
        PincaOptions o;
        std::memset(static_cast<void *>(&o), 0, sizeof o);
        o.Function = KOVA_FN_LINK;
        std::snprintf(o.Values.PROGRAM.Str, sizeof o.Values.PROGRAM.Str, "%s", program);
        o.OpMask = 1u << KOVA_BIT_LINK_PROGRAM;
        if (area != nullptr) {
            o.Values.COMMAREA.Ptr = area;
            o.Values.LENGTH.Half = length;
            o.Values.DATALENGTH.Half = dataLength;
            o.OpMask |=
                1u << KOVA_BIT_LINK_COMMAREA | 1u << KOVA_BIT_LINK_LENGTH | 1u << KOVA_BIT_LINK_DATALENGTH;
        }
        return o;
    }
    static PincaOptions cleared() {
        PincaOptions o;
        std::memset(static_cast<void *>(&o), 0, sizeof o);
        return o;
    }

    // Stage 1 of o: the message as bytes (its buffer freed), or empty with *rc set when it failed.
    Bytes request(PincaOptions &o, int32_t attach, uint32_t *rc = nullptr, int32_t *cls = nullptr,
                  char *name = nullptr) {
        uint8_t *buffer = nullptr;
        uint32_t length = 0;
        int32_t c = -1;
        const uint32_t r = ComFS_FSXform1(attach, &o, &buffer, &length, name, &c);
        if (rc != nullptr) *rc = r;
        if (cls != nullptr) *cls = c;
        if (r != QMV_OK) return {};
        Bytes out(buffer, buffer + length);
        EXPECT_EQ(StoTA_Deallocate(buffer), QMV_OK);
        return out;
    }
    // Stage 3 of o after result: the reply as bytes (its buffer freed).
    Bytes reply(PincaOptions &o, uint32_t result, uint32_t *rc = nullptr) {
        uint8_t *buffer = nullptr;
        uint32_t length = 0;
        const uint32_t r = ComFS_FSXform3(0, &o, result, &buffer, &length);
        if (rc != nullptr) *rc = r;
        if (r != QMV_OK) return {};
        Bytes out(buffer, buffer + length);
        EXPECT_EQ(StoTA_Deallocate(buffer), QMV_OK);
        return out;
    }
    // Stage 2 of message into o (cleared): its result. The mirror's COMMAREA and copy stay for the reply;
    // freeMirror gives them back.
    uint32_t decode(const Bytes &message, PincaOptions &o, int32_t *cls = nullptr) {
        o = cleared();
        int32_t noReply = -1, c = -1;
        // A buffer of exactly the message's size: the sanitizer sees a read past it.
        std::vector<uint8_t> exact(message);
        const uint32_t rc = ComFS_FSXform2(0, exact.data(), uint32_t(exact.size()), &o, &noReply, &c);
        if (cls != nullptr) *cls = c;
        return rc;
    }
    // What body writes to standard error, where this process's messages go. A body that may abend holds its
    // own kovatest::abends: an abend out of here would leave the capture open for every later test.
    template <typename Body> static std::string logged(Body &&body) {
        testing::internal::CaptureStderr();
        body();
        return testing::internal::GetCapturedStderr();
    }
    void freeMirror(PincaOptions &o) {
        if (o.Values.COMMAREA.Ptr != nullptr) {
            EXPECT_EQ(StoTA_Deallocate(o.Values.COMMAREA.Ptr), QMV_OK);
        }
        if (void *saved = fs().SavedCommarea.get()) {
            EXPECT_EQ(StoTA_Deallocate(saved), QMV_OK);
        }
        o.Values.COMMAREA.Ptr = nullptr;
        fs().SavedCommarea = nullptr;
    }

    TCA *tca_ = nullptr;
};

} // namespace comfstest
