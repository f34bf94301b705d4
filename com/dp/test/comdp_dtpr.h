// What the DTP programs (programs/DTPR.c) of two regions note, checked alike over every provider that
// carries their conversations.
#pragma once

#include "test/support/realregion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace comdptest {

struct DTPRPair {
    std::function<int(const std::string &tran)> Run;                              // A's tran run to its end
    std::function<long(const kovatest::RegionRun &, const std::string &)> NoteOf; // a note's number, or -1
    std::function<std::string()> Consoles;
    const kovatest::RegionRun &A, &B;
};

// DTXA: 100 records each way (SEND INVITE and RECEIVE, then CONVERSE), each checked on arrival, and the
// back end's SEND LAST; DTLA: a record of 32767 bytes each way, more than one logical record holds; DTCA: a
// CONFIRM round trip at sync level 1 ending with SEND LAST CONFIRM.
inline void expectRecordsBothWaysAndAConfirmation(const DTPRPair &p) {
    EXPECT_EQ(p.Run("DTXA"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "x.connect"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "x.good"), 100) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "x.bad"), 0);
    EXPECT_EQ(p.NoteOf(p.A, "x.free"), 1);
    EXPECT_EQ(p.NoteOf(p.A, "x.freed"), 0);
    EXPECT_EQ(p.NoteOf(p.B, "xb.good"), 100) << p.Consoles();

    EXPECT_EQ(p.Run("DTLA"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "l.connect"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "l.send"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.B, "lb.intact"), 1) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.B, "lb.send"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "l.intact"), 1) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "l.free"), 1) << p.Consoles();

    EXPECT_EQ(p.Run("DTCA"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "c.confirm"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.A, "c.last"), 0) << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.B, "cb.1"), 2) << "data with EIBCONF\n" << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.B, "cb.1.confirmed"), 0);
    EXPECT_EQ(p.NoteOf(p.B, "cb.2"), 3) << "data with EIBCONF and EIBFREE\n" << p.Consoles();
    EXPECT_EQ(p.NoteOf(p.B, "cb.2.confirmed"), 0);
}

} // namespace comdptest
