// The SNA listener process: its configuration from its own listener definition, local SNA set up with the
// APPC library it must have, and its threads: the listen thread receives attaches (received-allocate mode:
// the node has no attach manager of its own), the schedule thread hands each to an application server as a
// work item, and the reject thread refuses the ones that cannot run with the deallocation that says why.
#include "com/sn/comsn.h"
#include "com/sn/comsn_listn.h"
#include "com/sn/comsn_setup.h"

#include "com/dl/comdl.h"
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/conts.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta_cmd.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Runs the listener as a pipeline of threads joined by two queues. ComSN_StartListener configures
// the process, sets up local SNA, starts the threads and then waits. An attach taken from the
// schedule queue is turned into start data and a transaction name and offered to the scheduler; a
// nonzero reason at any step sends the same element on to the reject queue. The reject thread
// takes the conversation over and ends it with the type ComSN_DeallocType gives for that reason.
// An element has one owner at a time: the thread that took it destroys it or queues it on.
enum : uint32_t {
    COMPONENT_SN = 63,
    REFUSED = 0x15A00007u,
    SENSE_TPN_UNKNOWN = 0x10086021u,
    SENSE_TP_RETRY = 0x084B6031u,
};

const char kResync[] = "0x06F2 (Synclevel 2 Resynchronization)";

const ComSN_Config_t *processConfig = nullptr;

// Trailing blanks of text cut.
void trimmed(char *text) {
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
}

void scheduleBody(void *) {
    for (;;) {
        ComSN_SchedElem_t *e = nullptr;
        ComSN_GetFromQueue(ComSN_ScheduleQueue(), &e);
        void *start = nullptr;
        // With no region storage the attach is held and the allocation tried again every 100 ms,
        // so a shortage delays an attach but does not refuse it.
        while (StoRE_RegionAllocate(COMSN_START_DATA_ALLOCATE + e->DataLength, nullptr, COMPONENT_SN,
                                    &start) != QMV_OK ||
               start == nullptr)
            usleep(100000);
        ComSN_FillStartData(start, &e->Attach, e + 1, e->DataLength);
        char tran[65] = {};
        uint32_t reason = SupOS_SNAValidateFMH5(&e->Attach, tran);
        TasTA_MapBinaryTran(tran, 0);
        // Nothing is scheduled while the region state is 0; the attach waits here, looked at again
        // every two seconds.
        while (ConCO_GetRegionState() == 0)
            sleep(2);
        // A transaction name has at most four characters, so "ABCDE" is refused here without
        // asking the scheduler.
        if (reason == 0 && std::strlen(tran) >= 5) reason = SENSE_TPN_UNKNOWN;
        // The resynchronization name is the two bytes 06 F2. The cast matters where char is
        // signed, since 0xF2 would otherwise compare as a negative number. The name is replaced by
        // readable text because it goes into the console message.
        if (reason == 0 && tran[0] == 0x06 && static_cast<uint8_t>(tran[1]) == 0xF2 && tran[2] == '\0') {
            std::snprintf(tran, sizeof tran, "%s", kResync);
            reason = SENSE_TPN_UNKNOWN;
        }
        if (reason == 0) {
            switch (ConTS_ScheduleWork(tran, "", "", 0, 0, start, nullptr, 0, nullptr, nullptr, nullptr)) {
            case 0:
                break;
            case CONTS_RC_NO_TRAN:
                reason = SENSE_TPN_UNKNOWN;
                break;
            case CONTS_RC_DISABLED:
            case CONTS_RC_NO_STORAGE:
                reason = SENSE_TP_RETRY;
                break;
            default:
                // 3 is not a sense code: ComSN_DeallocType has no case for it and answers its
                // default type, also 3.
                reason = 3;
                break;
            }
        }
        if (reason == 0) {
            ComSN_QueueElementDestroy(e); // the start data is the work item's now
            continue;
        }
        // No work item took the start data, so it is still this thread's to free. The element must
        // not be touched after it is queued, because the reject thread may already have destroyed
        // it.
        StoRE_RegionDeallocate(start, 0);
        std::snprintf(e->TranName, sizeof e->TranName, "%s", tran);
        e->Reason = reason;
        ComSN_AddToQueue(ComSN_RejectQueue(), e);
    }
}

// The refused attach's conversation taken over here and deallocated with the type of its reason.
void rejectBody(void *) {
    std::vector<uint8_t> buffer;
    for (;;) {
        ComSN_SchedElem_t *e = nullptr;
        ComSN_GetFromQueue(ComSN_RejectQueue(), &e);
        // Rebuilds the layout SupOS_SNAExtractConvId expects: two leading bytes, which it skips,
        // then the attach block, then the data that lay directly behind the queue element.
        buffer.assign(2 + sizeof e->Attach + e->DataLength, 0);
        buffer[1] = 'L';
        std::memcpy(buffer.data() + 2, &e->Attach, sizeof e->Attach);
        if (e->DataLength != 0) std::memcpy(buffer.data() + 2 + sizeof e->Attach, e + 1, e->DataLength);
        uint32_t conv = 0, pipCount = 0;
        ComSU_PIPItem *pips = nullptr;
        // The conversation has to be taken over before it can be deallocated with a reason. If
        // that fails, no conversation id comes back, so the other branches just log the refusal,
        // with the partner's name when it is known.
        if (SupOS_SNAExtractConvId(buffer.data(), uint32_t(buffer.size()), &conv, &pipCount, &pips) == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV063002E, 9, e->TranName, e->PartnerName, unsigned(REFUSED),
                      unsigned(e->Reason));
            ComDL_Attributes_t *attributes = nullptr;
            SupOS_SNAGetAttributes(conv, &attributes);
            SupOS_SNAFree(attributes);
            if (pipCount > 0) SupOS_SNAFree(pips);
            // Deallocation finds the conversation by its id, so the id is destroyed after it.
            SupOS_SNADeallocate(conv, ComSN_DeallocType(e->Reason));
            SupOS_SNADestroyConvId(conv);
        } else if (e->PartnerName[0] != '\0') {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV063002E, 10, e->TranName, e->PartnerName,
                      unsigned(REFUSED), unsigned(e->Reason));
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV063003E, 23, e->TranName, unsigned(REFUSED),
                      unsigned(e->Reason));
        }
        ComSN_QueueElementDestroy(e);
    }
}

void listenBody(void *config) {
    SupOS_SNAUseRecAllocate(static_cast<const ComSN_Config_t *>(config));
}

void scheduleThread(void *config) {
    ComSN_GuardThread("ComSN_ScheduleThread", 1, scheduleBody, config);
}
void rejectThread(void *config) {
    ComSN_GuardThread("ComSN_RejectThread", 1, rejectBody, config);
}
void listenThread(void *config) {
    ComSN_GuardThread("ComSN_ListenThread", 2, listenBody, config);
}

} // namespace

KOVA_EXPORT const ComSN_Config_t *ComSN_ProcessConfig(void) {
    return processConfig;
}

KOVA_EXPORT uint32_t SupOS_SNAGetServerCfg(const RegLI_IEntry *) {
    return 0;
}

KOVA_EXPORT uint32_t ComSN_Configure(ComSN_Config_t *Config) {
    RegLI_IEntry def;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&def);
    if (pib == nullptr || def.Protocol != REGLI_PROTOCOL_SNA) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV063001E, 1);
        return COMSN_ECONFIG;
    }
    Config->Pib = pib;
    std::snprintf(Config->ListenerName, sizeof Config->ListenerName, "%s", def.Key);
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    // A region without a record gives an empty name, not a null one.
    Config->LocalLUName = region != nullptr ? region->LocalLUName : "";
    return SupOS_SNAGetServerCfg(&def) == 0 ? QMV_OK : COMSN_ECONFIG;
}

// Turns a refusal reason into a type for ComSN_DeallocRow. An unknown transaction (0x10086021)
// gives 10 and a disabled one (0x084B6031) gives 16. Types 12, 13 and 14 are the ones
// SupOS_SNAExtractConvId uses for the same senses, so the two must stay in step.
KOVA_EXPORT uint32_t ComSN_DeallocType(uint32_t Reason) {
    switch (Reason) {
    case 0x080F6051u:
        return 15;
    case 0x084B6031u:
        return 16;
    case 0x084C0000u:
        return 17;
    case 0x10086021u:
        return 10;
    case 0x10086031u:
        return 11;
    case 0x10086032u:
        return 12;
    case 0x10086034u:
        return 13;
    case 0x10086041u:
        return 14;
    case COMDL_PROVIDER_FAILED:
        return 9;
    default:
        return 3;
    }
}

KOVA_EXPORT uint32_t SupOS_SNAValidateFMH5(const ComSN_AttachData_t *Attach, char *TranId) {
    const uint8_t *name = Attach->TPName;
    const SupOS_Icnv toAscii = SupOS_SNAProcessArea()->ToASCII;
    uint16_t written = 0;
    TranId[0] = '\0';
    // The first byte chooses the form of the name. Shift-out and shift-in (0x0E, 0x0F) mark
    // double-byte text and must be tested first, because they also fall in the range up to 0x3F
    // taken as binary below.
    if (name[0] == 0x0E || name[0] == 0x0F) {
        if (SupOS_IConvPureDBCSIn(toAscii, reinterpret_cast<const char *>(name), 64, TranId, 64, &written) !=
            0)
            return COMDL_PROVIDER_FAILED;
    } else if (name[0] <= 0x3F) {
        // A service TP's binary name: its bytes, without the blanks behind them.
        size_t n = 64;
        // 06 F2 followed by 62 blanks (0x40) leaves n at 2. A name that fills the field keeps all
        // 64 bytes and its NUL goes to TranId[64], so the caller's area needs 65 bytes.
        while (n > 1 && name[n - 1] == 0x40)
            --n;
        std::memcpy(TranId, name, n);
        TranId[n] = '\0';
        return QMV_OK;
    } else if (SupOS_ExtdIConv(toAscii, reinterpret_cast<const char *>(name), 64, TranId, 64, &written) !=
               0) {
        return COMDL_PROVIDER_FAILED;
    }
    TranId[written < 64 ? written : 64] = '\0';
    trimmed(TranId);
    return QMV_OK;
}

KOVA_EXPORT void ComSN_StartListener(void) {
    // Static because the threads and ComSN_ProcessConfig keep using its address.
    static ComSN_Config_t config{};
    if (ComSN_Configure(&config) != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 1, "No suitable listener definition found");
    processConfig = &config;
    if (SupOS_SNAProcessInit() != 0)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", COMPONENT_SN, 2,
                                "Unable to initialise EBCDIC/ASCII conversion");
    // Both queues must be ready before the threads start, since their bodies wait on them at once.
    // The listen thread comes last, when both consumers exist.
    ComSN_InitQueue(ComSN_ScheduleQueue());
    ComSN_InitQueue(ComSN_RejectQueue());
    // Stays an error unless all three threads were created; then ComSN_Sleep's answer decides
    // which message is logged.
    uint32_t result = COMSN_ECONFIG;
    // The reject thread assembles up to 65,785 bytes of an attach: its buffer is on the heap.
    if (drav_ThreadCreate(rejectThread, &config, -1, -1, nullptr) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV063005E, 8);
    } else if (drav_ThreadCreate(scheduleThread, &config, -1, -1, nullptr) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV063005E, 4);
    } else if (drav_ThreadCreate(listenThread, &config, -1, -1, nullptr) != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV063005E, 5);
    } else {
        result = ComSN_Sleep();
    }
    if (result == 0)
        SupER_Log(SUPER_CSMT, kova::msg::QMV063006I, 6, config.ListenerName, config.LocalLUName);
    else
        SupER_Log(SUPER_CSMT, kova::msg::QMV063007E, 7, config.ListenerName);
    ConCO_ListenerReadyWait(config.Pib);
    SupOS_SNAProcessCleanup();
}
