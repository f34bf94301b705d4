// Where an error occurred: SupER_PostMortem writes a symptom naming the failure frame of the process's
// first-failure stash and the path of calls that led to it. It runs inside the assertion chain, so nothing
// it meets may fail the caller: exceptions are caught here, bar the cancel of a task being cancelled.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/os/supos_traceback.h"
#include "tas/ta/tasta_tca.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The longest path that still fits the diagnostic: the text around it takes 26 + 30 characters, so
// 452 + 56 = 508, within the 512 that diag and the symptom record hold. Lengthening that text
// means lowering this.
constexpr size_t kPathLimit = 452;
constexpr uint32_t kPostMortemRc = 0x200000u;
const SupOS_StashFrame kUnknownFrame = {"<Unknown>", "<Unknown>", 0, {}};

const char *nameOf(const SupOS_StashFrame *frame) {
    return frame != nullptr && frame->Name != nullptr ? frame->Name : "<Unknown>";
}

// The last stash entry is the failure frame. The result is never null: a missing or empty stash,
// or a null last entry, gives the placeholder, so callers read its fields unchecked.
const SupOS_StashFrame *failureFrame(const SupOS_CallStackStash *stash) {
    if (stash == nullptr || stash->Count == 0 || stash->Frames[stash->Count - 1] == nullptr)
        return &kUnknownFrame;
    return stash->Frames[stash->Count - 1];
}

// Without a task control area the answer is false, and SupER_PostMortem then swallows the cancel.
bool taskBeingCancelled() {
    const TCA *tca = TasTA_TheTCA;
    return tca != nullptr && tca->Task.PurgeRequested != 0;
}

void postMortem(const char *function, SupER_MessageNumber id, uint32_t msn, SupER_AbendCode code) {
    const SupOS_CallStackStash *stash = SupOS_StashDumpCreate();
    const SupOS_StashFrame *failure = failureFrame(stash);
    char diag[513] = "PostMortem - logging where error occurred";
    if (stash != nullptr) {
        char path[kPathLimit + 1];
        super::errorPath(stash, function, path, sizeof path);
        std::snprintf(diag, sizeof diag, "PostMortem (Error Path is %s) logging where error occurred", path);
    }
    SupER_StoreSymptom(nameOf(failure), failure->Level != nullptr ? failure->Level : "<Unknown>", -1, id, msn,
                       SUPER_SOURCE_ASSERT, kPostMortemRc, code, diag);
    // Flushing on the storing thread writes the record and also releases it; left held, it would
    // make another thread's store wait up to 10 seconds.
    SupER_FlushSymptom();
    // Marked used only now, because failure points into the stash until SupER_StoreSymptom has
    // copied its texts.
    if (stash != nullptr) SupOS_StashDumpUsed();
}

} // namespace

namespace super {

void errorPath(const SupOS_CallStackStash *stash, const char *function, char *out, size_t room) {
    if (room == 0) return;
    out[0] = '\0';
    if (stash == nullptr) return;
    const SupOS_StashFrame *failure = failureFrame(stash);
    std::string path;
    if (failure->Offset != 0) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "offset x'%x' in ", failure->Offset);
        path = offset;
    }
    path += nameOf(failure);
    // Walks from the failure's caller outwards, ending at function or at index 1; entry 0 is never
    // listed. Frames A, B, C, D, E with function "C" give "E<D<C". With a Count of 0 or 1 the loop
    // does not run.
    for (int i = int(stash->Count) - 2; i >= 1 && path.size() < kPathLimit; --i) {
        const char *name = nameOf(stash->Frames[i]);
        path += '<';
        path += name;
        if (function != nullptr && std::strcmp(name, function) == 0) break;
    }
    // The last name added may overshoot the limit: 460 characters become 451 plus '*', a mark that
    // the path was cut.
    if (path.size() > kPathLimit) {
        path.resize(kPathLimit - 1);
        path += '*';
    }
    std::snprintf(out, room, "%s", path.c_str());
}

} // namespace super

KOVA_EXPORT void SupER_PostMortem(const char *function, SupER_MessageNumber id, uint32_t msn,
                                  SupER_AbendCode code) {
    INFTR_ENTRY(KOVA_COMP_SUPER, "(%s, 0x%08X, %u, 0x%08X)", function ? function : "(null)", id, msn, code);
    // clang-format off
    TRY
        postMortem(function, id, msn, code);
    CATCH(pthread_cancel_e)
        if (taskBeingCancelled()) RERAISE;
        SupER_ServiceLog("Ignored exception from SupER_PostMortem.\n");
    CATCH_ALL
        SupER_ServiceLog("Ignored exception from SupER_PostMortem.\n");
    ENDTRY
    // clang-format on
    INFTR_RETURN_VOID();
}
