// Autoinstall of a client terminal, run by CHAT: a predefined terminal taken over by net name (hard
// install) or a new entry from a model (soft install), its recovery record, the reply that gives the
// client its terminal, and the reports of a failed install.
#include "ter/sh/src/tersh_autoinstall.h"

#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "platform/toolkit/ombrix.h"
#include "reg/dc/regdc_hold.h"
#include "reg/te/regte.h"
#include "reg/us/regus.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "ter/bm/terbm.h"
#include "ter/sh/src/tersh_cache.h"
#include "ter/sh/src/tersh_msgs.h"
#include "ter/sh/src/tersh_shell.h"
#include "ter/sh/tersh_control.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace tersh;

namespace {

constexpr uint32_t IDENTITY = 340;
constexpr uint32_t REGION_LEVEL = 1;
constexpr int REPLY_ATTEMPTS = 4;
// Every counter id once over: a pass loop longer than this would only repeat names.
constexpr uint32_t MAX_PASSES = 1212033;

bool hasText(const char *s) {
    return s != nullptr && s[0] != '\0';
}

const char *taskUser() {
    TCA *tca = TasTA_MyTCA();
    return tca != nullptr ? tca->Task.UserId : "";
}

// The signed-on user is the installing task's, its operator id that user's. Read before a terminal's
// entry is held: the user's look-up takes its own bucket and entry, never after another entry's lock.
struct Installer {
    char User[sizeof RegTE_IEntry::SignedOnUser] = {};
    char OperatorId[sizeof RegTE_IEntry::OperatorId] = {};
};
Installer installer() {
    Installer who;
    copyText(who.User, sizeof who.User, taskUser());
    RegUS_IEntry user;
    if (who.User[0] != '\0' && RegUS_GetRun(who.User, &user) == QMV_OK)
        std::memcpy(who.OperatorId, user.OpID, sizeof who.OperatorId);
    return who;
}
void signOn(RegTE_IEntry &e, const Installer &who) {
    std::memcpy(e.SignedOnUser, who.User, sizeof e.SignedOnUser);
    std::memcpy(e.OperatorId, who.OperatorId, sizeof e.OperatorId);
}

bool insertClash(uint32_t rc) {
    return rc == REGTE_WNOT_UNIQUE || rc == REGTE_WCONNECTION_ID || rc == REGTE_WNETNAME_IN_USE;
}

// The terminal of netName among the predefined definitions: its id into idOut (5 bytes).
bool predefined(const char *netName, char *idOut) {
    if ((mode() & TERSH_AIMODE_NO_NETNAME_CHECK) == 0)
        return TerSH_TermIdFromNetName(idOut, netName, 'T') == QMV_OK;
    if (const uint32_t rc = RegTE_StartBrowseRun(); rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", 11, 1160, "Unexpected return code %lx from RegTE_StartBrowseRun()",
                         static_cast<unsigned long>(rc));
    auto e = std::make_unique<RegTE_IEntry>();
    char key[5] = {};
    bool found = false;
    while (!found && RegTE_NextBrowseRun(key, e.get()) == QMV_OK)
        if (std::strncmp(e->NetName, netName, 8) == 0) {
            copyText(idOut, 5, key);
            found = true;
        }
    RegTE_EndBrowseRun();
    return found;
}

// The reply: the installed entry's attributes to the client, at most four times a second apart.
bool reply(Identity &d, RegTE_IEntry &e) {
    const uint32_t protocol = d.Protocol;
    for (int attempt = 1;; ++attempt) {
        Binding b = cachedBinding(&d.TranId, TERSH_HANDLE_REBUILD, &e);
        uint32_t status = TERSH_ECOMMS;
        if (b) {
            if (versionOne(protocol)) {
                TerSHRpc_InstallReply_t r{};
                copyText(r.TermId, sizeof r.TermId, d.TermId);
                copyText(r.NetName, sizeof r.NetName, d.NetName);
                r.ERRLastLine = int16_t(e.ERRLastLine);
                r.ERRIntensify = int16_t(e.ERRIntensify);
                r.ERRColor = int32_t(e.ERRColor);
                r.ERRHilight = int32_t(e.ERRHilight);
                r.NumLines = e.NumLines;
                r.NumColumns = e.NumColumns;
                TerSHRpc_AutoInstall(b.Handle, &r, int32_t(e.UCTranFlag), &status);
            } else {
                TerSHRpc_InstallReply2_t r{};
                copyText(r.TermId, sizeof r.TermId, d.TermId);
                copyText(r.NetName, sizeof r.NetName, d.NetName);
                r.NumLines = int16_t(e.NumLines);
                r.NumColumns = int16_t(e.NumColumns);
                r.ERRLastLine = uint8_t(e.ERRLastLine);
                r.ERRIntensify = uint8_t(e.ERRIntensify);
                r.ERRColor = int16_t(e.ERRColor);
                r.ERRHilight = int16_t(e.ERRHilight);
                r.Highlight = uint8_t(e.Highlight);
                r.Foreground = uint8_t(e.Foreground);
                r.IsPrinter = uint8_t(e.IsPrinter);
                r.UCTranFlag = uint8_t(e.UCTranFlag);
                r.Fixed = 0x8000;
                TerSHRpc_AutoInstall2(b.Handle, protocol, &r, &status);
            }
        }
        release(b);
        if (status == 0) return true;
        if (attempt == REPLY_ATTEMPTS) return false;
        const drav_Time second{1, 0};
        drav_ThreadSleep(&second);
    }
}

// The recovery record: the installed entry as item 1 of "DF+A" + terminal id, without a kept password.
void keepRecoveryRecord(const char *termId, const RegTE_IEntry &entry) {
    RegTE_IEntry e;
    std::memcpy(static_cast<void *>(&e), &entry, sizeof e);
    std::memset(&e.ClientPassword, 0, sizeof e.ClientPassword);
    char queue[9];
    recoveryQueue(termId, queue);
    uint16_t item = 0;
    if (DamTS_LocalWrite(queue, &e, sizeof e, 1, 1, 0, 11, &item) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011008W, 1161, termId, queue);
    } else if (item != 1 && DamTS_LocalRewrite(queue, &e, sizeof e, 1, 0, 1) != QMV_OK) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011039W, 1162, termId, queue);
    }
}

uint32_t hardFail(const Identity &d, const char *abend, int32_t line) {
    return TerSH_HardInstallFailed(d.NetName, abend, line);
}

} // namespace

KOVA_EXPORT void TerSH_IncrementFailedStats(void) {
    countInstall(TERSH_COUNTER_FAILED);
}

KOVA_EXPORT uint32_t TerSH_HardInstallFailed(const char *netName, const char *abendCode, int32_t line) {
    char text[96];
    std::snprintf(text, sizeof text, "Failed to install terminal with NetName '%s'",
                  netName != nullptr ? netName : "");
    return failInstall(abendCode, kova::msg::QMV011021E, line, text, netName != nullptr ? netName : "");
}

KOVA_EXPORT uint32_t TerSH_SoftInstallFailed(const char *deviceType, const char *abendCode, int32_t line,
                                             const char *proposedName, const char *finalName,
                                             uint32_t failingCode) {
    TerSH_IncrementFailedStats();
    char text[160];
    std::snprintf(text, sizeof text,
                  "Failed to autoinstall terminal with Device Name '%s' Proposed Name '%s' Final Name '%s' "
                  "Failing RC %x",
                  deviceType != nullptr ? deviceType : "", hasText(proposedName) ? proposedName : "-NONE-",
                  hasText(finalName) ? finalName : "-NONE-", failingCode);
    return failInstall(abendCode, kova::msg::QMV011009E, line, text, deviceType != nullptr ? deviceType : "");
}

KOVA_EXPORT void TerSH_IGetMessage(char *buffer, uint32_t length, uint32_t messageId, ...) {
    char text[16384];
    uint32_t size = sizeof text;
    va_list inserts;
    va_start(inserts, messageId);
    const uint32_t rc = SupER_IGetMessage(text, &size, 8, 8, 0, messageId, 0, inserts);
    va_end(inserts);
    if (rc != QMV_OK) return;
    // Whole characters only: a multibyte character that would be cut stays out.
    size_t used = 0;
    std::mbstate_t state{};
    const size_t limit = std::min<size_t>(strnlen(text, size), length);
    while (used < limit) {
        const size_t n = std::mbrlen(text + used, limit - used, &state);
        if (n == 0 || n == size_t(-1) || n == size_t(-2)) break;
        used += n;
    }
    std::memcpy(buffer, text, used);
    buffer[used] = '\0';
}

KOVA_EXPORT void TerSH_UpdateIEntry(void *entry, void *details, const char *insert) {
    auto &e = *static_cast<RegTE_IEntry *>(entry);
    Identity &d = *detailsOf(details);
    d.RegionLevel = REGION_LEVEL;
    std::memcpy(e.TerminalDetails, &d.TranId, IDENTITY);
    detailsOf(e.TerminalDetails)->RegionLevel = REGION_LEVEL;
    e.AutoInstalled = 1;
    e.ModelId[0] = '\0';
    e.OutService = REGTE_OUTSERVICE_NO;
    e.LocaleData = nullptr;
    e.AcqState = TERSH_STATE_INSTALLED;
    e.ClientWord = d.ClientWord;
    char description[31] = {};
    TerSH_IGetMessage(description, 30, TEXT_DESCRIPTION, insert != nullptr ? insert : "");
    std::memcpy(e.ResourceDescription, description, sizeof description);
    e.RemoteSysId[0] = '\0';
    signOn(e, installer());
    copyText(e.NetName, sizeof e.NetName, d.NetName);
}

KOVA_EXPORT uint32_t TerSH_HardInstall(void *details, uint32_t flags) {
    Identity &d = *detailsOf(details);
    char termId[5] = {};
    auto def = std::make_unique<RegTE_IEntry>();
    if (!predefined(d.NetName, termId) || RegTE_GetRun(termId, def.get()) != QMV_OK ||
        def->AutoInstalled != 0)
        return TERSH_WNOT_PREDEFINED;
    copyText(d.TermId, sizeof d.TermId, termId);
    const RegTE_IEntry &t = *def;
    if (t.AcqState == TERSH_STATE_HARD_INSTALL) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011088E, 1163, d.NetName);
        return hardFail(d, "A11T", 1163);
    }
    if (t.IsSession != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011023E, 1164, termId, d.NetName);
        return hardFail(d, "A11T", 1164);
    }
    const bool anySize = (flags & TERSH_DETAILS_ANY_SCREEN) != 0;
    const bool sizeFits = t.IsPrinter != 0 ? t.NumColumns == 132
                                           : (t.NumColumns == 80 && t.NumLines == 24) ||
                                                 (anySize && (t.NumColumns == 80 || t.NumLines == 27));
    if (!sizeFits) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011006E, 1165, termId);
        return hardFail(d, "A11A", 1165);
    }
    if (isRemote(t)) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011024E, 1166, termId, d.NetName);
        return hardFail(d, "A11T", 1166);
    }
    if (t.IsPrinter != 0 && d.IsPrinter == 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011025E, 1167, termId, d.NetName);
        return hardFail(d, "A11P", 1167);
    }
    if (t.IsPrinter == 0 && d.IsPrinter != 0) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011110E, 1168, termId, d.NetName);
        return hardFail(d, "A11P", 1168);
    }
    if (t.OutService == REGTE_OUTSERVICE_YES) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011016E, 1169, termId, d.NetName);
        return hardFail(d, "A11T", 1169);
    }
    const Installer who = installer();
    uint32_t rc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
    if (!hold) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1170, termId);
        return hardFail(d, "A11T", 1170);
    }
    auto *e = hold.entry<RegTE_IEntry>();
    if (e->AcqState == TERSH_STATE_HARD_INSTALL) {
        hold.end();
        SupER_Log(SUPER_CSMT, kova::msg::QMV011088E, 1171, d.NetName);
        return hardFail(d, "A11T", 1171);
    }
    if (e->AcqState != TERSH_STATE_DEFINED) {
        // Installed before by another connection: proved gone before it is taken over.
        auto previous = std::make_unique<RegTE_IEntry>();
        std::memcpy(static_cast<void *>(previous.get()), e, sizeof *e);
        char kept[sizeof e->PreviousClient];
        std::memcpy(kept, e->PreviousClient, sizeof kept);
        const auto *tioa = static_cast<const TerBM_TIOA *>(e->TIOA.get());
        hold.end();
        if (TerSH_PingTerminal(previous.get(), 0) != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011026E, 1172, termId, d.NetName);
            return hardFail(d, "A11B", 1172);
        }
        const uint32_t owner = tioa != nullptr ? __atomic_load_n(&tioa->Owner, __ATOMIC_ACQUIRE) : 0;
        if (owner != 0) {
            TasTA_Purge(owner);
            SupER_Log(SUPER_CSMT, kova::msg::QMV011027E, 1173, termId, d.NetName);
            return hardFail(d, "A11B", 1173);
        }
        hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &rc);
        if (!hold) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1174, termId);
            return hardFail(d, "A11T", 1174);
        }
        e = hold.entry<RegTE_IEntry>();
        std::memcpy(e->PreviousClient, kept, sizeof kept);
    }
    e->AcqState = TERSH_STATE_HARD_INSTALL;
    d.RegionLevel = REGION_LEVEL;
    std::memcpy(e->TerminalDetails, &d.TranId, IDENTITY);
    e->ClientWord = d.ClientWord;
    copyText(detailsOf(e->TerminalDetails)->TermId, 5, termId);
    signOn(*e, who);
    void *saved = e->SavedArea;
    e->SavedArea = nullptr;
    e->SavedAreaLen = 0;
    if (saved != nullptr) StoRE_TaskSHFree(saved);
    if (hold.end() != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", 11, 1175, "Unexpected returncode from RegTE_DeltaIEntry");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_SoftInstall(void *details, const char *program, uint32_t flags, char *modelIdOut) {
    Identity &d = *detailsOf(details);
    bool nameGiven = d.NetName[0] != '\0';
    char proposed[9] = {};
    copyText(proposed, sizeof proposed, d.NetName);
    char idState[5] = {};
    TerSH_GetNewNetName(details, idState);
    const bool regenerate = std::getenv("KOVA_AUTO_GENERATE_TERMID") != nullptr;
    const bool preInstall = (mode() & TERSH_AIMODE_PREINSTALL) != 0;
    int32_t netInUse = 1;
    bool firstPass = true;
    auto entry = std::make_unique<RegTE_IEntry>();
    uint32_t rc = QMV_OK;
    for (uint32_t pass = 0;; ++pass) {
        if (pass == MAX_PASSES)
            return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1180, proposed, d.NetName, rc);
        rc = QMV_OK;
        bool preInstalled = false;
        char preModel[9] = {};
        if (preInstall) {
            rc = TerSH_PreInstall(details, entry.get(), nameGiven ? 1 : 0, preModel, flags);
            if (rc == QMV_OK) {
                preInstalled = true;
            } else if (rc == REGTE_WNETNAME_IN_USE && nameGiven) {
                SupER_Log(SUPER_CSMT, kova::msg::QMV011026E, 1181, d.TermId, d.NetName);
                return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1181, proposed, nullptr, rc);
            } else if (!(rc == REGTE_WNOT_UNIQUE || rc == REGTE_WCONNECTION_ID ||
                         rc == REGTE_WNETNAME_IN_USE)) {
                return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1182, proposed, nullptr, rc);
            }
        }
        if (rc == QMV_OK) {
            char oldId[5] = {};
            copyText(oldId, sizeof oldId, d.TermId);
            char modelKey[5] = {}, modelId[9] = {};
            int32_t netChanged = 0;
            if (TerSH_InstallUserExit(program, details, modelKey, modelId, &netChanged) != QMV_OK) {
                if (preInstalled) RegTE_DeleteRun(oldId);
                return QMV_ABEND;
            }
            copyText(modelIdOut, 9, modelId);
            if (std::strncmp(d.TermId, oldId, 4) != 0) {
                if (d.TermId[0] != '\0') {
                    nameGiven = true;
                    if (preInstalled) RegTE_DeleteRun(oldId);
                    preInstalled = false;
                } else {
                    copyText(d.TermId, sizeof d.TermId, oldId);
                }
            }
            if (netChanged != 0) {
                nameGiven = true;
                if (preInstalled) RegTE_DeleteRun(oldId);
                preInstalled = false;
            }
            auto model = std::make_unique<RegTE_IEntry>();
            if (RegTE_GetRun(modelKey, model.get()) != QMV_OK) {
                if (preInstalled) RegTE_DeleteRun(oldId);
                TerSH_DeInstallExit(details, program);
                return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1183, oldId, nullptr, 0);
            }
            // A model the client cannot show is refused on either path.
            if ((flags & TERSH_DETAILS_ANY_SCREEN) == 0 && model->NumLines != 24) {
                if (preInstalled) RegTE_DeleteRun(oldId);
                TerSH_DeInstallExit(details, program);
                SupER_Log(SUPER_CSMT, kova::msg::QMV011006E, 1184, d.DeviceType);
                return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1184, oldId, nullptr, 0);
            }
            if (preInstalled) {
                uint32_t pinRc = 0;
                RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, oldId, PIN_IN_PLACE, &pinRc);
                if (!hold) {
                    SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1185, oldId);
                    d.TermId[0] = '\0';
                    TerSH_DeInstallExit(details, program);
                    RegTE_DeleteRun(oldId);
                    return TerSH_SoftInstallFailed(d.DeviceType, "A11U", 1185, oldId, nullptr, pinRc);
                }
                auto *e = hold.entry<RegTE_IEntry>();
                if (std::strcmp(modelId, preModel) != 0) copyModelAttributes(*e, *model);
                TerSH_UpdateIEntry(e, details, oldId);
                rc = hold.end();
                break;
            }
            RegTE_IEntry &copy = *model;
            copyText(copy.ModelId, sizeof copy.ModelId, d.TermId);
            copy.AcqState = TERSH_STATE_PREINSTALLED;
            if (regenerate && nameGiven) {
                if (!firstPass) copyText(d.TermId, sizeof d.TermId, oldId);
                netInUse = TerSH_CheckNetName(d.NetName);
            }
            char insert[9] = {};
            copyText(insert, sizeof insert, copy.ModelId);
            TerSH_UpdateIEntry(&copy, details, insert);
            rc = RegTE_InsertRun(d.TermId, &copy);
            if (rc == REGTE_WNOT_UNIQUE && nameGiven) {
                clearSilentHolder(d.TermId);
                rc = RegTE_InsertRun(d.TermId, &copy);
            }
            if (rc == QMV_OK) break;
            TerSH_DeInstallExit(details, program);
            if (!insertClash(rc) || (nameGiven && netInUse != 0)) {
                if (nameGiven) SupER_Log(SUPER_CSMT, kova::msg::QMV011026E, 1186, d.TermId, d.NetName);
                d.TermId[0] = '\0';
                return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1186, oldId, nullptr, rc);
            }
        }
        if (regenerate)
            SupER_ServiceLog("Unable to auto install terminal TERMID: %s NETNAME: %s. Regenerating TERMID...",
                             d.TermId, d.NetName);
        if (!regenerate || !nameGiven) d.NetName[0] = '\0';
        if (regenerate) firstPass = false;
        TerSH_GetNewNetName(details, idState);
    }
    if (rc == QMV_OK) countInstall(TERSH_COUNTER_AUTOINSTALLS);
    return rc;
}

KOVA_EXPORT uint32_t TerSH_AutoInstall(void *details, const char *progName, uint32_t options) {
    Identity &d = *detailsOf(details);
    const char *user = taskUser();
    if (d.NetName[0] != '\0')
        SupER_Log(SUPER_CSMT, kova::msg::QMV011003W, 1190, d.NetName, user, d.NamePrefix);
    else if (d.NameSuffix[0] != '\0')
        SupER_Log(SUPER_CSMT, kova::msg::QMV011004W, 1190, d.DeviceType, user, d.NamePrefix, d.NameSuffix);
    else
        SupER_Log(SUPER_CSMT, kova::msg::QMV011018W, 1190, user, d.NamePrefix);
    d.InstanceStamp = uint32_t(std::time(nullptr));
    bool hard = false;
    char modelId[9] = {};
    uint32_t rc = TERSH_WNOT_PREDEFINED;
    if (d.NetName[0] != '\0') {
        rc = TerSH_HardInstall(details, options);
        hard = rc != TERSH_WNOT_PREDEFINED;
        if (!hard && d.DeviceType[0] == '\0') {
            SupER_Log(SUPER_CSMT, kova::msg::QMV011022E, 1191, d.NetName);
            return TerSH_HardInstallFailed(d.NetName, "A11F", 1191);
        }
    }
    if (!hard) rc = TerSH_SoftInstall(details, progName, options, modelId);
    if (rc != QMV_OK) return rc;
    auto failed = [&](const char *abend, int32_t line) {
        return hard ? TerSH_HardInstallFailed(d.NetName, abend, line)
                    : TerSH_SoftInstallFailed(d.DeviceType, abend, line, d.NetName, d.TermId, 0);
    };
    char termId[5] = {};
    copyText(termId, sizeof termId, d.TermId);
    uint32_t pinRc = 0;
    RegDC_Hold hold = RegDC_Hold::byKey(RegTE_Front, termId, PIN_IN_PLACE, &pinRc);
    if (!hold) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV011001E, 1192, termId);
        return failed("A11T", 1192);
    }
    auto *e = hold.entry<RegTE_IEntry>();
    // The recovery record is a copy as the install left it, written once the hold is given back:
    // temporary storage takes its own definition's locks, which no entry lock may be held across.
    std::unique_ptr<RegTE_IEntry> recovery;
    if (e->RecoverTerminal != 0) {
        recovery = std::make_unique<RegTE_IEntry>();
        std::memcpy(static_cast<void *>(recovery.get()), e, sizeof *e);
    }
    const bool answered = reply(d, *e);
    e->AcqState = TERSH_STATE_INSTALLED;
    const bool atis = e->CanStartATIs == REGTE_CANSTARTATIS_YES;
    hold.end();
    if (recovery) keepRecoveryRecord(termId, *recovery);
    if (!answered) {
        TerSH_DeleteTerm(termId);
        // The client that cannot be answered is told in the soft form, whatever the kind of install.
        return TerSH_SoftInstallFailed(d.DeviceType, "A11A", 1193, d.NetName, termId, TERSH_ECOMMS);
    }
    if (hard)
        SupER_Log(SUPER_CSMT, kova::msg::QMV011007W, 1194, termId, user, d.NetName);
    else
        SupER_Log(SUPER_CSMT, kova::msg::QMV011010W, 1194, termId, user, d.NetName, modelId);
    if (atis) ConTI_TerminalReady(termId);
    return QMV_OK;
}

KOVA_EXPORT void TerSH_Message(void *details, uint32_t messageId, int32_t) {
    char text[256];
    uint32_t size = sizeof text;
    if (SupER_GetMessage(text, &size, 0, messageId) != QMV_OK) return;
    sendMessage(*detailsOf(details), text);
}
