// WRITE, REWRITE, DELETE and UNLOCK over the test switch: an entry-sequenced write returns its RBA, a mass
// insert keeps one FRTE and handle until UNLOCK or its first failure, REWRITE ends the update by its length
// rules, DELETE by generic key counts, and UNLOCK gives up a READ UPDATE before a mass insert.
#include "dam/fi/test/damfi_region.h"
#include "kon/co/conco.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_again.h"
#include "reg/dc/regdc_hold.h"
#include "reg/fi/regfi.h"
#include "sto/re/store.h"

#include <functional>
#include <vector>

using namespace fctest;

namespace damfi_record_test {

class DamFIRecord : public FileControl {
  protected:
    uint32_t writeKey(const std::string &rec, bool mass = false) {
        std::string rid = rec.substr(0, 8);
        Command c(KOVA_FN_WRITE, "FILA");
        c.from(rec.data(), int16_t(rec.size())).ridfld(rid.data());
        if (mass) c.on(DAMFI_OPT_MASSINSERT);
        return run(c);
    }
    uint32_t unlock(const char *fileName) {
        Command c(KOVA_FN_UNLOCK, fileName);
        return run(c);
    }
    // Closes and deletes FILB: a copy of its entry.
    std::vector<char> deleteFILB() {
        RegFI_IEntry *old = file("FILB");
        EXPECT_EQ(setFile("FILB", {SETFILE_CLOSED}), QMV_OK);
        old->EnableStatus = REGFI_ENABLESTATUS_DISABLED;
        std::vector<char> copy(reinterpret_cast<const char *>(old),
                               reinterpret_cast<const char *>(old) + sizeof(RegFI_IEntry));
        EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_FI, "FILB"), QMV_OK);
        return copy;
    }
    // Installs FILB from copy with enableStatus, the old entry's block taken by a filler (freed at TearDown):
    // the new entry, elsewhere in region storage.
    RegFI_IEntry *installFILB(std::vector<char> copy, uint32_t enableStatus) {
        void *filler = nullptr;
        EXPECT_EQ(
            StoRE_RegionAllocate(ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_FI]->RecordLength,
                                 "QMV34FLR", KOVA_COMP_FI, &filler),
            QMV_OK);
        if (filler == nullptr) return nullptr;
        fillers_.push_back(filler);
        std::memset(filler, 0, sizeof(RegFI_IEntry));
        reinterpret_cast<RegFI_IEntry *>(copy.data())->EnableStatus = enableStatus;
        EXPECT_EQ(RegDC_InsertRun(REGDC_CLASS_FI, "FILB", copy.data()), QMV_OK);
        return file("FILB");
    }
    void TearDown() override {
        for (void *filler : fillers_)
            EXPECT_EQ(StoRE_RegionDeallocate(filler, 0), QMV_OK);
        FileControl::TearDown();
    }
    std::vector<void *> fillers_;
    static uint32_t uses(const RegFI_IEntry *e, uint32_t use) {
        uint32_t n = 0;
        for (const FRTE *f = static_cast<const FRTE *>(e->FRTEBrowse.get()); f != nullptr; f = f->Next)
            n += f->FRTEUse == use;
        return n;
    }
};

TEST_F(DamFIRecord, AnEntrySequencedWriteReturnsItsRbaAndARewriteOfAShortLengthIsPaddedWithLengerr) {
    const std::string rec(80, 'r');
    uint32_t rba = 99;
    Command w(KOVA_FN_WRITE, "ESD80");
    w.from(rec.data(), 80).ridfld(&rba).on(DAMFI_OPT_RBA);
    ASSERT_EQ(run(w), QMV_OK);
    EXPECT_EQ(rba, 0u);
    ASSERT_EQ(run(w), QMV_OK);
    EXPECT_EQ(rba, 1u);

    char area[80];
    uint32_t at = 0;
    Command r(KOVA_FN_READ, "ESD80");
    r.into(area).ridfld(&at).on(DAMFI_OPT_RBA).on(DAMFI_OPT_UPDATE);
    ASSERT_EQ(run(r), QMV_OK);
    const std::string shorter(60, 's');
    Command rw(KOVA_FN_REWRITE, "ESD80");
    rw.from(shorter.data(), 60);
    EXPECT_EQ(run(rw), QMV_CONDITION);
    EXPECT_EQ(resp(), 22u);
    char stored[80];
    uint32_t length = 0;
    ASSERT_EQ(KovaSwTest_GetRecord("esd80", number(0).data(), 4, stored, &length), 1);
    EXPECT_EQ(length, 80u);
    EXPECT_EQ(std::string(stored, 60), shorter);
    EXPECT_EQ(std::string(stored + 60, 20), std::string(20, '\0')) << "padded with 20 zero bytes";
    EXPECT_FALSE(task().TCA_DamFI.TCAList->UpdateHeld);
    EXPECT_EQ(run(rw), QMV_CONDITION) << "the update has ended";
    EXPECT_EQ(resp(), 16u);
}

TEST_F(DamFIRecord, AMassInsertKeepsOneFRTEAndHandleUntilUnlockOrItsFirstFailure) {
    for (int n = 4; n <= 6; ++n)
        ASSERT_EQ(writeKey(record(n), true), QMV_OK) << n;
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(uses(e, DAMFI_FRTEUSE_MASSINSERT), 1u);
    EXPECT_EQ(e->FRTECount, 1u);
    EXPECT_EQ(KovaSwTest_Count("DupHandle"), 1u);
    EXPECT_EQ(task().TCA_DamFI.TCAList->MassInsertHeld, 1u);
    ASSERT_EQ(unlock("FILA"), QMV_OK);
    EXPECT_EQ(KovaSwTest_Count("ReleaseMassInsert"), 1u);
    EXPECT_EQ(uses(e, DAMFI_FRTEUSE_MASSINSERT), 0u);
    EXPECT_EQ(task().TCA_DamFI.TCAList->MassInsertHeld, 0u);
    EXPECT_EQ(unlock("FILA"), QMV_OK) << "nothing is held any more";
    EXPECT_EQ(KovaSwTest_Count("ReleaseMassInsert"), 1u);

    ASSERT_EQ(writeKey(record(7), true), QMV_OK);
    EXPECT_EQ(e->FRTECount, 2u) << "a new run has a new FRTE";
    EXPECT_EQ(writeKey(record(7), true), QMV_CONDITION);
    EXPECT_EQ(resp(), 14u);
    EXPECT_EQ(task().TCA_DamFI.TCAList->MassInsertHeld, 0u) << "DUPREC ends the run";
    EXPECT_EQ(uses(e, DAMFI_FRTEUSE_MASSINSERT), 0u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(e->FRTECount, 0u);
}

TEST_F(DamFIRecord, WriteChecksTheKeyOrganisationAndAnUpdateHeld) {
    std::string rec = record(8);
    std::string other = key(9);
    Command mismatch(KOVA_FN_WRITE, "FILA");
    mismatch.from(rec.data(), 40).ridfld(other.data());
    EXPECT_EQ(run(mismatch), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    char out[40];
    uint32_t length = 0;
    EXPECT_EQ(KovaSwTest_GetRecord("fila", key(8).data(), 8, out, &length), 0) << "nothing written";

    uint32_t rba = 0;
    Command esdsNoRba(KOVA_FN_WRITE, "FILE");
    esdsNoRba.from(rec.data(), 40).ridfld(&rba);
    EXPECT_EQ(run(esdsNoRba), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);

    Command noLength(KOVA_FN_WRITE, "FILE");
    noLength.ridfld(&rba).on(DAMFI_OPT_RBA);
    noLength.o->Values.FROM.Ptr = rec.data();
    noLength.on(DAMFI_OPT_FROM);
    EXPECT_EQ(run(noLength), QMV_CONDITION) << "a variable-format file wants LENGTH";
    EXPECT_EQ(resp(), 22u);

    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    const uint32_t frtes = file("FILA")->FRTECount;
    EXPECT_EQ(writeKey(record(8)), QMV_CONDITION) << "the task holds a READ UPDATE of the file";
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(writeKey(record(8), true), QMV_CONDITION);
    EXPECT_EQ(file("FILA")->FRTECount, frtes) << "no FRTE was made for the refused requests";
    EXPECT_EQ(task().TCA_DamFI.TCAList->MassInsertHeld, 0u);
}

TEST_F(DamFIRecord, RewriteAndDeleteEndTheUpdateAndUnlockGivesItUp) {
    // No READ UPDATE: INVREQ.
    std::string rec = record(1);
    Command rw(KOVA_FN_REWRITE, "FILA");
    rw.from(rec.data(), 40);
    EXPECT_EQ(run(rw), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    // A changed key is the backend's refusal; the update ends.
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    std::string changed = record(2);
    Command rwKey(KOVA_FN_REWRITE, "FILA");
    rwKey.from(changed.data(), 40);
    EXPECT_EQ(run(rwKey), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_FALSE(task().TCA_DamFI.TCAList->UpdateHeld);
    // READ UPDATE, UNLOCK, READ UPDATE of the same record.
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    ASSERT_EQ(unlock("FILA"), QMV_OK);
    EXPECT_EQ(KovaSwTest_Count("Unlock"), 1u);
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    // DELETE of the held record.
    Command del(KOVA_FN_DELETE, "FILA");
    ASSERT_EQ(run(del), QMV_OK);
    char out[40];
    uint32_t length = 0;
    EXPECT_EQ(KovaSwTest_GetRecord("fila", key(1).data(), 8, out, &length), 0);
    EXPECT_EQ(run(del), QMV_CONDITION) << "nothing is held now";
    EXPECT_EQ(resp(), 16u);
}

TEST_F(DamFIRecord, DeleteByKeyGenericAndNumberWithTheirRefusals) {
    std::string prefix = "KEY0000";
    int16_t numrec = -1;
    Command generic(KOVA_FN_DELETE, "FILA");
    generic.ridfld(prefix.data()).keyLength(7).on(DAMFI_OPT_GENERIC);
    generic.o->Values.NUMREC.Ptr = &numrec;
    generic.on(DAMFI_OPT_NUMREC);
    EXPECT_EQ(run(generic), QMV_OK);
    EXPECT_EQ(numrec, 3);
    std::string k = key(1);
    Command byKey(KOVA_FN_DELETE, "FILA");
    byKey.ridfld(k.data());
    EXPECT_EQ(run(byKey), QMV_CONDITION);
    EXPECT_EQ(resp(), 13u);
    uint32_t rrn = 2;
    Command byRrn(KOVA_FN_DELETE, "FILR");
    byRrn.ridfld(&rrn).on(DAMFI_OPT_RRN);
    EXPECT_EQ(run(byRrn), QMV_OK);
    uint32_t rba = 0;
    Command esds(KOVA_FN_DELETE, "FILE");
    esds.ridfld(&rba).on(DAMFI_OPT_RBA);
    EXPECT_EQ(run(esds), QMV_CONDITION) << "an entry-sequenced file keeps its records";
    EXPECT_EQ(resp(), 16u);
    Command zero(KOVA_FN_DELETE, "FILA");
    zero.ridfld(prefix.data()).keyLength(0).on(DAMFI_OPT_GENERIC);
    EXPECT_EQ(run(zero), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(file("FILA")->Stats[DAMFI_STAT_DELETE].Value, 2u);
}

TEST_F(DamFIRecord, UnlockWithNothingHeldAnswersByTheFilesState) {
    EXPECT_EQ(unlock("FILA"), QMV_OK);
    file("FILA")->EnableStatus = REGFI_ENABLESTATUS_DISABLED;
    EXPECT_EQ(unlock("FILA"), QMV_CONDITION);
    EXPECT_EQ(resp(), 84u);
    file("FILA")->EnableStatus = REGFI_ENABLESTATUS_CLOSED;
    EXPECT_EQ(unlock("FILA"), QMV_CONDITION);
    EXPECT_EQ(resp(), 19u);
    file("FILA")->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
    EXPECT_EQ(KovaSwTest_Count("Unlock") + KovaSwTest_Count("ReleaseMassInsert"), 0u);
}

TEST_F(DamFIRecord, ASetFileCloseIsRefusedWhileTheTaskUsesTheFileAndDoneAfterItsSyncpoint) {
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    EXPECT_EQ(setFile("FILA", {SETFILE_CLOSED}), QMV_CONDITION);
    EXPECT_EQ(resp(), 16u);
    EXPECT_EQ(task().EIBPtr->EIBRESP2, 21u);
    RegFI_IEntry *e = file("FILA");
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_OPEN));
    EXPECT_EQ(e->OpenInRegion, 1u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(setFile("FILA", {SETFILE_CLOSED}), QMV_OK);
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_CLOSED));
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(KovaSwTest_Count("CloseMasterHandle"), 1u);
    EXPECT_EQ(readKey("FILA", key(1)), QMV_CONDITION) << "closed by request";
    EXPECT_EQ(resp(), 19u);
    EXPECT_EQ(setFile("FILA", {SETFILE_OPEN}), QMV_OK);
    EXPECT_EQ(readKey("FILA", key(1)), QMV_OK) << "open again";
}

// A backend's close that abends has taken the file down: the entry forgets its master block, and the next
// command opens the file anew.
TEST_F(DamFIRecord, AFileWhoseBackendCloseAbendsKeepsNoMasterBlockAndOpensAnew) {
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK);
    ASSERT_EQ(syncpoint(), QMV_OK);
    RegFI_IEntry *e = file("FILA");
    ASSERT_EQ(e->OpenInRegion, 1u);
    const uint32_t opens = KovaSwTest_Count("GetHandleByName");
    {
        uint32_t rc = 0;
        RegDC_Hold held = RegDC_Hold::byKey(RegFI_Front, "FILA", REGDC_DELTAMODE_QUICK, &rc);
        ASSERT_TRUE(held) << rc;
        e->OpenStatus = REGFI_OPENSTATUS_CLOSE_PENDING;
        KovaSwTest_Script("CloseMasterHandle", QMV_ABEND);
        EXPECT_EQ(DamFI_LocalClose(held.entry<RegFI_IEntry>(), "FILA"), QMV_ABEND);
    }
    EXPECT_EQ(KovaSwTest_Count("CloseMasterHandle"), 1u);
    EXPECT_EQ(e->OpenInRegion, 0u);
    EXPECT_EQ(e->MasterHandle.get(), nullptr);
    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED));
    EXPECT_EQ(readKey("FILA", key(1)), QMV_OK);
    EXPECT_EQ(KovaSwTest_Count("GetHandleByName"), opens + 1) << "opened anew";
}

// The end of a unit of work holds each file's entry again from what it remembered at the last end; an entry
// deleted and installed anew meanwhile (elsewhere in region storage) must be found by its name, or the new
// entry keeps the task's FRTE and its record lock.
TEST_F(DamFIRecord, TheEndOfAUnitOfWorkReleasesFilesWhoseEntryWasInstalledAnewSinceTheLastEnd) {
    const uint32_t cellsBefore = dctest::cellsInUse();
    RegFI_IEntry *old = file("FILB");
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
        ASSERT_EQ(readKey("FILB", key(2)), QMV_OK);
        ASSERT_EQ(syncpoint(), QMV_OK);
        for (const char *name : {"FILA", "FILB"}) {
            const RegFI_IEntry *e = file(name);
            EXPECT_EQ(e->FRTECount, 0u) << name << ", round " << round;
            EXPECT_FALSE(e->FRTEBrowse) << name << ", round " << round;
            EXPECT_EQ(e->Header.HoldingThread, drav_Thread(0)) << name << ", round " << round;
        }
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u) << "round " << round;
        EXPECT_EQ(dctest::cellsInUse(), cellsBefore) << "round " << round;
    }

    RegFI_IEntry *made = installFILB(deleteFILB(), REGFI_ENABLESTATUS_ENABLED);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(made, old) << "the new entry took the old one's block: the test shows nothing";

    const uint32_t freed = KovaSwTest_Count("FreeHandle");
    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    ASSERT_EQ(readKey("FILB", key(2)), QMV_OK);
    ASSERT_EQ(made->FRTECount, 1u);
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(made->FRTECount, 0u);
    EXPECT_FALSE(made->FRTEBrowse);
    EXPECT_EQ(file("FILA")->FRTECount, 0u);
    EXPECT_EQ(KovaSwTest_Count("FreeHandle"), freed + 2) << "both handles given back";
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u);
    EXPECT_EQ(dctest::cellsInUse(), cellsBefore);
    EXPECT_EQ(readKey("FILB", key(2), nullptr, true), QMV_OK) << "the record is free for an update";
    EXPECT_EQ(syncpoint(), QMV_OK);
}

// A command holds its file's entry again from what the task's thread remembered of it at its last command
// (its name as decoding leaves it: blanks after the terminator); a file deleted or installed anew since then
// must be found by its name, or the command reaches a definition that is gone.
TEST_F(DamFIRecord, ACommandSeesItsFileDeletedOrInstalledAnewSinceTheTasksLastCommand) {
    const uint32_t cellsBefore = dctest::cellsInUse();
    auto readFILB = [&](bool update) {
        char area[64] = {};
        std::string rid = key(2);
        Command c(KOVA_FN_READ, "FILB");
        std::memset(c.o->Values.FILE.Str + 5, ' ', 4);
        c.into(area).ridfld(rid.data());
        if (update) c.on(DAMFI_OPT_UPDATE);
        return run(c);
    };
    struct Case {
        const char *what;
        bool installed;
        uint32_t enableStatus, rc, resp;
    };
    // FILB is installed again after the deleted case; the disabled one is last.
    const Case cases[] = {
        {"deleted", false, REGFI_ENABLESTATUS_ENABLED, QMV_CONDITION, KOVA_RESP_FILENOTFOUND},
        {"installed anew", true, REGFI_ENABLESTATUS_ENABLED, QMV_OK, 0},
        {"installed anew disabled", true, REGFI_ENABLESTATUS_DISABLED, QMV_CONDITION, KOVA_RESP_DISABLED},
    };
    for (const Case &c : cases) {
        const RegFI_IEntry *old = file("FILB");
        ASSERT_EQ(readFILB(false), QMV_OK) << c.what;
        ASSERT_EQ(readFILB(false), QMV_OK) << c.what << ": held again";
        ASSERT_EQ(syncpoint(), QMV_OK) << c.what;
        std::vector<char> copy = deleteFILB();
        RegFI_IEntry *made = nullptr;
        if (c.installed) {
            made = installFILB(copy, c.enableStatus);
            ASSERT_NE(made, nullptr) << c.what;
            ASSERT_NE(made, old) << c.what << ": the new entry took the old one's block";
        }
        EXPECT_EQ(readFILB(true), c.rc) << c.what;
        EXPECT_EQ(resp(), c.resp) << c.what;
        if (made != nullptr && c.rc == QMV_OK) {
            EXPECT_EQ(uses(made, DAMFI_FRTEUSE_UPDATE), 1u) << c.what << ": the update is the new entry's";
            EXPECT_EQ(made->Header.HoldingThread, drav_Thread(0)) << c.what;
        }
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u) << c.what;
        ASSERT_EQ(syncpoint(), QMV_OK) << c.what;
        EXPECT_EQ(dctest::cellsInUse(), cellsBefore) << c.what;
        if (!c.installed) {
            ASSERT_NE(installFILB(copy, c.enableStatus), nullptr) << c.what;
        }
    }
}

// The end of a unit of work holds each file's entry without its look-up while an FRTE of the unit of work
// keeps the entry installed: until then a discard is refused and an install of the same name is a duplicate,
// for a commit and a rollback alike. A file the unit of work only named (its command refused before any FRTE)
// may be discarded and installed anew meanwhile: its release must find that out by the name, not hold the
// old entry's storage.
TEST_F(DamFIRecord, AFileTheUnitOfWorkUsesStaysInstalledUntilItsEndReleasesItAndOneItOnlyNamedMayGo) {
    const uint32_t cellsBefore = dctest::cellsInUse();
    const auto *own = reinterpret_cast<const RegDC_UseControl_t *>(task().RegDC_UseControl);
    auto ownFree = [&] { return std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) != 0; };
    auto record = [&](const char *name) {
        DamFI_TaskFile *tf = task().TCA_DamFI.TCAList.get();
        while (tf != nullptr && std::strcmp(tf->FileName, name) != 0)
            tf = tf->Next.get();
        return tf;
    };
    enum End { Commit, Rollback, Closed };
    for (const End end : {Commit, Rollback, Closed}) {
        SCOPED_TRACE(end == Commit ? "commit" : end == Rollback ? "rollback" : "closed meanwhile");
        const bool rollback = end == Rollback;
        ASSERT_EQ(readKey("FILB", key(2), nullptr, true), QMV_OK);
        RegFI_IEntry *e = file("FILB");
        ASSERT_NE(record("FILB"), nullptr);
        EXPECT_EQ(record("FILB")->Kept, 1);
        std::vector<char> copy(reinterpret_cast<const char *>(e),
                               reinterpret_cast<const char *>(e) + sizeof(RegFI_IEntry));
        testing::internal::CaptureStderr();
        EXPECT_NE(RegDC_DeleteRun(REGDC_CLASS_FI, "FILB"), QMV_OK) << "open";
        e->EnableStatus = REGFI_ENABLESTATUS_DISABLED;
        EXPECT_NE(RegDC_DeleteRun(REGDC_CLASS_FI, "FILB"), QMV_OK) << "disabled, still open";
        e->EnableStatus = REGFI_ENABLESTATUS_ENABLED;
        EXPECT_NE(RegDC_InsertRun(REGDC_CLASS_FI, "FILB", copy.data()), QMV_OK) << "installed";
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(file("FILB"), e);
        if (end == Closed) // as another server's SET FILE CLOSED leaves a file in use
            e->OpenStatus = REGFI_OPENSTATUS_CLOSE_PENDING;
        ASSERT_EQ(syncpoint(rollback), QMV_OK);
        if (end == Closed) {
            EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED)) << "closed by the last user's end";
            EXPECT_EQ(e->OpenInRegion, 0u);
            EXPECT_EQ(setFile("FILB", {SETFILE_OPEN}), QMV_OK);
        }
        EXPECT_EQ(e->FRTECount, 0u);
        EXPECT_EQ(e->Header.HoldingThread, drav_Thread(0));
        EXPECT_EQ(record("FILB")->Kept, 0);
        EXPECT_TRUE(ownFree());
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u);
        EXPECT_EQ(dctest::cellsInUse(), cellsBefore);
        EXPECT_EQ(readKey("FILB", key(2), nullptr, true), QMV_OK) << "the record's lock went at the end";
        ASSERT_EQ(syncpoint(), QMV_OK);
    }

    ASSERT_EQ(readKey("FILA", key(1), nullptr, true), QMV_OK);
    EXPECT_EQ(readKey("FILB", key(2), nullptr, true), QMV_CONDITION) << "the data set's update is held";
    ASSERT_NE(record("FILB"), nullptr);
    EXPECT_EQ(record("FILB")->Kept, 0) << "named, no FRTE";
    RegFI_IEntry *old = file("FILB");
    RegFI_IEntry *made = installFILB(deleteFILB(), REGFI_ENABLESTATUS_ENABLED);
    ASSERT_NE(made, nullptr);
    ASSERT_NE(made, old) << "the new entry took the old one's block: the test shows nothing";
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(file("FILA")->FRTECount, 0u);
    EXPECT_EQ(made->FRTECount, 0u);
    EXPECT_EQ(made->Header.HoldingThread, drav_Thread(0));
    EXPECT_TRUE(ownFree());
    EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), 0u);
    EXPECT_EQ(dctest::cellsInUse(), cellsBefore);
    EXPECT_EQ(readKey("FILB", key(2), nullptr, true), QMV_OK);
    ASSERT_EQ(syncpoint(), QMV_OK);
}

// A file on whose chain the unit of work has an FRTE is held kept by the unit of work's next commands on it
// (no pin, its end no unpin); with the task's own cell taken by another claim it is held the usual way.
TEST_F(DamFIRecord, LaterCommandsOnAFileTheUnitOfWorkKeepsLeaveNoPinOrNoteAndTheOwnCellsOtherClaimStands) {
    const uint32_t cellsBefore = dctest::cellsInUse();
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(task().RegDC_UseControl);
    RegFI_IEntry *a = file("FILA");
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "the own cell holds a use of FILA" : "the own cell free");
        RegDC_UseControl_t *use = nullptr;
        if (busy) {
            RegDC_AgainHint hint{};
            RegDC_KeepForAgain(&hint, &a->Header);
            ASSERT_EQ(RegDC_UseAgainIn(REGDC_CLASS_FI, &hint, own, &use), QMV_OK);
            ASSERT_EQ(use, own);
        }
        const uint32_t pins = dctest::pinsOf(REGDC_CLASS_FI);
        ASSERT_EQ(readKey("FILB", key(2)), QMV_OK);
        RegFI_IEntry *b = file("FILB");
        for (const bool update : {false, true, false}) {
            EXPECT_EQ(readKey("FILB", key(update ? 2 : 1), nullptr, update), QMV_OK);
            EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), pins);
            EXPECT_EQ(b->Header.HoldingThread, drav_Thread(0));
            EXPECT_EQ(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) == 0, busy);
        }
        EXPECT_EQ(b->FRTECount, 2u) << "the reads' FRTE and the update's";
        ASSERT_EQ(syncpoint(), QMV_OK);
        EXPECT_EQ(b->FRTECount, 0u);
        EXPECT_EQ(dctest::pinsOf(REGDC_CLASS_FI), pins);
        if (busy) {
            EXPECT_EQ(own->IEntry.get(), &a->Header) << "the use stands";
            EXPECT_EQ(RegDC_EndUseRun(use), QMV_OK);
        }
        EXPECT_EQ(dctest::cellsInUse(), cellsBefore);
    }
}

// FILA and FILB share their data set: while the task holds an update through one, the other's READ UPDATE
// and WRITE are refused. The task's record of FILB, made before FILB was deleted and installed anew, must
// name the new entry's data set, not what the old entry's storage holds now.
TEST_F(DamFIRecord, AnUpdateThroughAFileInstalledAnewInTheTasksLifeStillGuardsItsDataSet) {
    ASSERT_EQ(readKey("FILB", key(1), nullptr, true), QMV_OK);
    ASSERT_EQ(syncpoint(), QMV_OK);
    ASSERT_NE(installFILB(deleteFILB(), REGFI_ENABLESTATUS_ENABLED), nullptr);
    ASSERT_EQ(readKey("FILB", key(1), nullptr, true), QMV_OK);
    EXPECT_EQ(writeKey(key(7) + std::string(32, 'w')), QMV_CONDITION);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ)) << "WRITE beside the held update";
    EXPECT_EQ(readKey("FILA", key(2), nullptr, true), QMV_CONDITION);
    EXPECT_EQ(resp(), uint32_t(KOVA_RESP_INVREQ)) << "READ UPDATE beside the held update";
    ASSERT_EQ(syncpoint(), QMV_OK);
    EXPECT_EQ(readKey("FILA", key(2), nullptr, true), QMV_OK) << "the update ended with its unit of work";
    ASSERT_EQ(syncpoint(), QMV_OK);
}

TEST_F(DamFIRecord, TheSelfChecksFindADamagedFRTEAMiscountAClosedFileInUseAndADamagedTaskFileRecord) {
    ASSERT_EQ(readKey("FILA", key(1)), QMV_OK);
    RegFI_IEntry *e = file("FILA");
    FRTE *f = static_cast<FRTE *>(e->FRTEBrowse.get());
    DamFI_TaskFile *tf = task().TCA_DamFI.TCAList.get();
    ASSERT_TRUE(f != nullptr && tf != nullptr);
    EXPECT_EQ(DamFI_RegPrivateIntrospect("FILA", e, 0), QMV_OK);
    EXPECT_EQ(DamFI_Introspect(0), QMV_OK);
    struct Case {
        const char *what;
        std::function<void(bool damage)> change;
        const char *message, *insert;
        bool taskCheck;
    };
    const Case cases[] = {
        {"damaged FRTE", [&](bool d) { f->Tag[7] = d ? 'X' : 'T'; }, "QMV021032E", "QMV21FRX", false},
        {"miscount", [&](bool d) { e->FRTECount = d ? 2 : 1; }, "QMV021034E", nullptr, false},
        {"closed and disabled in use",
         [&](bool d) {
             e->OpenStatus = d ? REGFI_OPENSTATUS_CLOSED : REGFI_OPENSTATUS_OPEN;
             e->EnableStatus = d ? REGFI_ENABLESTATUS_DISABLED : REGFI_ENABLESTATUS_ENABLED;
         },
         "QMV021033E", nullptr, false},
        {"damaged task file record", [&](bool d) { tf->Tag[0] = d ? 'X' : 'Q'; }, "QMV021035E", "XMV21TCA",
         true},
    };
    for (const Case &c : cases) {
        c.change(true);
        testing::internal::CaptureStderr();
        const uint32_t rc = c.taskCheck ? DamFI_Introspect(0) : DamFI_RegPrivateIntrospect("FILA", e, 0);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, uint32_t(CONCO_RC_INTROSPECT_BROKEN)) << c.what;
        EXPECT_NE(console.find("QMV021031E"), std::string::npos) << c.what << console;
        EXPECT_NE(console.find(c.message), std::string::npos) << c.what << console;
        if (c.insert != nullptr) {
            EXPECT_NE(console.find(c.insert), std::string::npos) << c.what << console;
        }
        if (c.taskCheck) {
            EXPECT_EQ(DamFI_Introspect(1), QMV_OK) << "only level 0 looks at the task";
        }
        c.change(false);
    }
    EXPECT_EQ(DamFI_RegPrivateIntrospect("FILA", e, 0), QMV_OK);
    EXPECT_EQ(DamFI_Introspect(0), QMV_OK);
}

} // namespace damfi_record_test
