// The external security and authentication managers: loading them into this process, and every call into
// them. A manager runs with region memory released and sees only copies on this thread's stack; the
// functions it returns stay in process memory (the region keeps their tokens), never in region memory.
#include "reg/se/regse.h"
#include "reg/se/regse_esm.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/os/supos_strings.h"
#include "sup/pr/suppr_entity.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Start-up runs through RegSE_InitESM, which loads the security manager the region record asks
// for, keeps its check functions and then goes on to the authentication manager. After that,
// RegSE_CallESM and RegSE_CallEAM are the way into the managers: they prepare the arguments,
// release region memory, call, and take it back. A failed load halts the region. The two managers
// differ when their own initialisation fails: for the security manager that halts too, while the
// authentication manager is just left inactive and its calls become no-ops.
constexpr uint32_t TOKEN_TSL = 1, TOKEN_RSL = 2;

// The process's managers: written by the initialisation before the process runs tasks, read unlocked.
KOVA_ESMFunctions esm = {};
// Fns is filled only by an initialisation that succeeded, and Active is what RegSE_CallEAM tests
// before it uses them.
struct {
    int32_t Active;
    KOVA_EAMFunctions Fns;
} eam = {};

const RegRE_IEntry *regionRecord() {
    const RCA *rca = ConCO_RCAptr;
    return rca != nullptr ? rca->Perm.RegionRecord.get() : nullptr;
}

// Clearing the whole structure first leaves both names as empty strings when there is no region
// record.
void namesOf(KOVA_ESMRegionNames &names) {
    std::memset(&names, 0, sizeof names);
    if (const RegRE_IEntry *def = regionRecord()) {
        SupOS_CopyText(names.RegionName, sizeof names.RegionName, def->RegionName);
        SupOS_CopyText(names.ReleaseNum, sizeof names.ReleaseNum, def->ReleaseNum);
    }
}

// Finds, checks and loads module with entry: the entry point, or null with *site and the reason set.
void *loadManager(const char *module, const char *entry, int32_t notFoundSite, int32_t *site,
                  std::string &reason) {
    char path[SUPPR_ENTITY_PATH_SIZE];
    if (SupPR_SearchForEntity(module, SUPPR_ENTITY_PROGRAM, nullptr, path) != 0) {
        *site = notFoundSite;
        reason = "it is not found";
        return nullptr;
    }
    // This check comes before the load because loading a library can already run its initialisers.
    // A refusal shares site 31 with a failed load, so callers tell "not found" apart by comparing
    // the site with the notFoundSite they passed.
    if (char why[SUPPR_ENTITY_PATH_SIZE + 64]; SupOS_LibraryTrusted(path, why, sizeof why) == 0) {
        *site = 31;
        reason = why;
        return nullptr;
    }
    void *handle = nullptr, *fn = nullptr;
    // The handle is not kept and nothing here closes the library, so the entry point stays
    // callable after the return.
    if (SupOS_LoadDLO2(path, entry, &handle, &fn, 0, 1) != 0 || fn == nullptr) {
        *site = 31;
        reason = std::string("it cannot be loaded or lacks ") + entry;
        return nullptr;
    }
    return fn;
}

// The final loop keeps the noreturn promise even if SupER_Halt comes back. Callers rely on it, as
// they go on to use the pointer they found null.
[[noreturn]] void haltRegion(int32_t line, uint32_t message, int32_t site, const char *abend,
                             const char *diag, const std::string &insert) {
    SupER_HaltWithMessage("RegSE_InitESM", line, message, uint32_t(site), abend, 0, diag, insert.c_str());
    SupER_Halt(SUPER_HALT_REGION);
    for (;;)
        pause();
}

// Region memory released around one call into a manager, taken back after it.
class OutsideRegion {
  public:
    OutsideRegion() : released_(SupOS_ReleaseRegionMemory()) {}
    // Destructors are noexcept by default, and an exception leaving one would end the process
    // through std::terminate. The assertion halts the task from here, so the destructor must allow
    // an exception to pass.
    ~OutsideRegion() noexcept(false) {
        const uint32_t rc = SupOS_TakeBackRegionMemory(released_);
        SUPER_ASSERT(rc == QMV_OK, KOVA_COMP_SE, 56, "A57A", SUPER_HALT_TASK,
                     "Failed to re-attach to KOVA shared region");
    }
    // A copy would take region memory back a second time for a single release.
    OutsideRegion(const OutsideRegion &) = delete;
    OutsideRegion &operator=(const OutsideRegion &) = delete;

  private:
    int32_t released_;
};

} // namespace

KOVA_EXPORT void RegSE_InitESM(void) {
    TCA *tca = TasTA_MyTCA();
    RegSE_ESMControlBlock *block = tca != nullptr ? &tca->Perm.RegSE_ESM : nullptr;
    if (block != nullptr) std::memcpy(block->Tag, "QMV45ESM", 8);
    const RegRE_IEntry *def = regionRecord();
    if (def == nullptr)
        SUPER_HALT_REGION_U5701("(REIEntryPtr != NULL)", KOVA_COMP_SE, 101, "No region record");
    // With any other value no manager is loaded and Loaded is not set here, so access checks
    // compare key masks instead.
    if (def->ESMLoad == 1) {
        int32_t site = 0;
        std::string reason;
        void *init = loadManager(def->ESMModule, KOVA_ESM_INIT_NAME, 102, &site, reason);
        if (init == nullptr)
            haltRegion(__LINE__, kova::msg::QMV045011E, site, "U4511",
                       site == 102 ? "ESM Module not found" : "ESM Module cannot be loaded",
                       std::string(def->ESMModule) + ": " + reason);
        RegSE_ESMCall call = {};
        call.CallType = 0;
        call.InitFn = reinterpret_cast<KOVA_ESM_InitFn>(init);
        KOVA_ESMFunctions fns = {};
        call.Functions = &fns;
        RegSE_CallESM(&call);
        // Both functions are required, since either kind of check may follow. A manager that
        // returns 0 but leaves RSLCheck null therefore halts the region too, with "0" as the
        // message insert.
        if (call.Result != 0 || fns.TSLCheck == nullptr || fns.RSLCheck == nullptr) {
            char text[16];
            std::snprintf(text, sizeof text, "%d", int(call.Result));
            haltRegion(__LINE__, kova::msg::QMV045012E, 41, "U4512", "ESM initialisation failed", text);
        }
        // The functions are stored before Loaded is set, because Loaded is what sends checks to
        // RegSE_CallESM, which asserts that they are present.
        esm = fns;
        if (block != nullptr) {
            block->TSLCheckFn = TOKEN_TSL;
            block->RSLCheckFn = TOKEN_RSL;
            block->Loaded = 1;
        }
    }
    RegSE_InitEAM();
}

KOVA_EXPORT void RegSE_InitEAM(void) {
    const RegRE_IEntry *def = regionRecord();
    if (def == nullptr || def->EAMLoad != 1) return;
    int32_t site = 0;
    std::string reason;
    void *init = loadManager(def->EAMModule, KOVA_EAM_INIT_NAME, 32, &site, reason);
    if (init == nullptr)
        haltRegion(__LINE__, kova::msg::QMV045140E, site, "U4540",
                   site == 32 ? "Failed to Search EAM Module" : "Failed to load EAM",
                   std::string(def->EAMModule) + ": " + reason);
    RegSE_EAMCallDescriptor call = {};
    call.CallType = REGSE_EAM_INIT;
    RegSE_CallEAMInit(&call, reinterpret_cast<KOVA_EAM_InitFn>(init));
}

KOVA_EXPORT int32_t REGSE_EAMActive(void) {
    return eam.Active;
}

KOVA_EXPORT int32_t RegSE_ESMLoaded(void) {
    const TCA *tca = TasTA_MyTCA();
    return tca != nullptr && tca->Perm.RegSE_ESM.Loaded != 0 ? 1 : 0;
}

// Call type 0 initialises, 1 checks a transaction and 2 checks a resource; others halt the task.
// For types 1 and 2, Result is written while region memory is still released, so the descriptor
// must not lie in it.
KOVA_EXPORT uint32_t RegSE_CallESM(RegSE_ESMCall *call) {
    SUPER_ASSERT(call != nullptr, KOVA_COMP_SE, 50, "A57A", SUPER_HALT_TASK, "Invalid input - NULL ptr");
    KOVA_ESMRegionNames names;
    switch (call->CallType) {
    case 0: {
        SUPER_ASSERT(call->InitFn != nullptr, KOVA_COMP_SE, 51, "A57A", SUPER_HALT_TASK,
                     "No ESM initialisation function");
        namesOf(names);
        // At the process's start, before it runs tasks: region memory is left as the host holds it.
        KOVA_ESMFunctions fns = {};
        call->Result = uint32_t(call->InitFn(&names, &fns));
        *call->Functions = fns;
        break;
    }
    case 1:
    case 2: {
        const bool tsl = call->CallType == 1;
        SUPER_ASSERT(!tsl || esm.TSLCheck != nullptr, KOVA_COMP_SE, 52, "A57A", SUPER_HALT_TASK,
                     "No ESM TSL check function");
        SUPER_ASSERT(tsl || esm.RSLCheck != nullptr, KOVA_COMP_SE, 53, "A57A", SUPER_HALT_TASK,
                     "No ESM RSL check function");
        // Everything the manager reads, copied out of region memory first.
        const RegSE_RCA *rca = RegSE_RCABlock();
        std::memset(&names, 0, sizeof names);
        if (rca != nullptr) {
            SupOS_CopyText(names.RegionName, sizeof names.RegionName, rca->RegionName);
            SupOS_CopyText(names.ReleaseNum, sizeof names.ReleaseNum, rca->ReleaseNum);
        }
        const KOVA_ESMUserContext &in = *call->User;
        KOVA_ESMTranInfo tran = *in.Transaction;
        // Two strings share this buffer: the user id of up to 8 characters with its terminator,
        // then the principal from offset 9. The caller's User must have the same layout, as it is
        // read from offset 9 whatever the id's length.
        char user[9 + REGSE_USER_AS_PRINCIPAL_MAX + 1] = {};
        SupOS_CopyText(user, 9, in.User);
        SupOS_CopyText(user + 9, REGSE_USER_AS_PRINCIPAL_MAX + 1, in.User + 9);
        char terminal[5] = {}, program[9] = {}, link[9] = {};
        SupOS_CopyText(terminal, sizeof terminal, in.Terminal != nullptr ? in.Terminal : "");
        if (in.Program != nullptr) SupOS_CopyText(program, sizeof program, in.Program);
        if (in.Link != nullptr) SupOS_CopyText(link, sizeof link, in.Link);
        // An absent program or link reaches the manager as null, but an absent terminal as an
        // empty string.
        const KOVA_ESMUserContext context = {&tran, user, terminal, in.Program != nullptr ? program : nullptr,
                                             in.Link != nullptr ? link : nullptr};
        if (tsl) {
            OutsideRegion outside;
            call->Result = uint32_t(esm.TSLCheck(&names, &context));
        } else {
            uint8_t resource[REGSE_ESM_RESOURCE_SIZE];
            std::memcpy(resource, call->Resource, sizeof resource);
            const KOVA_ESMWorkAreas areas = *call->WorkAreas;
            char fn[2];
            std::memcpy(fn, call->FunctionCode, 2);
            // Declared after the copies, so region memory is released only once they are complete,
            // and taken back when the block ends.
            OutsideRegion outside;
            call->Result =
                uint32_t(esm.RSLCheck(&names, &context, resource, call->ResourceClass, &areas, fn));
        }
        break;
    }
    default:
        SUPER_FAIL("call->CallType is a call of the manager", KOVA_COMP_SE, 54, "A57A", SUPER_HALT_TASK,
                   "Unkown call type [%d]", int(call->CallType));
    }
    return QMV_OK;
}

uint32_t RegSE_CallEAMInit(RegSE_EAMCallDescriptor *call, KOVA_EAM_InitFn init) {
    KOVA_ESMRegionNames names;
    namesOf(names);
    KOVA_EAMFunctions fns = {};
    const int32_t rc = init(&names, &fns); // at the process's start, as the ESM's
    // RegSE_CallEAM calls these pointers without a null test, so one missing function makes the
    // manager inactive. Result then becomes 5 whatever the manager returned, even when rc was 0.
    const bool ok =
        rc == 0 && fns.Authenticate != nullptr && fns.ChangePassword != nullptr && fns.UserDetails != nullptr;
    if (ok) eam.Fns = fns;
    eam.Active = ok ? 1 : 0;
    call->Result = ok ? 0 : 5;
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegSE_CallEAM(RegSE_EAMCallDescriptor *call) {
    SUPER_ASSERT(call != nullptr, KOVA_COMP_SE, 55, "A57A", SUPER_HALT_TASK, "Invalid input - NULL ptr");
    // An inactive manager or a type outside the request calls still returns QMV_OK and leaves
    // Result untouched, so callers must set Result beforehand if they read it.
    if (eam.Active == 0 || call->CallType == REGSE_EAM_INIT || call->CallType > REGSE_EAM_DETAILS)
        return QMV_OK;
    KOVA_ESMRegionNames names;
    namesOf(names);
    const uint32_t zero = 0;
    KOVA_EAM_Fn fn = nullptr;
    switch (call->CallType) {
    case REGSE_EAM_AUTHENTICATE:
        // Cleared so that a reason left in the request from before cannot pass for the manager's
        // answer.
        std::memcpy(call->Request + KOVA_EAM_REASON, &zero, 4);
        fn = eam.Fns.Authenticate;
        break;
    case REGSE_EAM_CHANGE:
        std::memcpy(call->Request + KOVA_EAM_CHANGE_REASON, &zero, 4);
        fn = eam.Fns.ChangePassword;
        break;
    default:
        fn = eam.Fns.UserDetails;
        break;
    }
    // The return code waits in a local until the block has taken region memory back; only then is
    // the descriptor written. The manager works on Request itself, not on a copy, so the request
    // has to lie outside region memory.
    int32_t rc;
    {
        OutsideRegion outside;
        rc = fn(&names, call->Request);
    }
    call->Result = uint32_t(rc);
    return QMV_OK;
}
