// Help on the task's terminal: the diagnostic facility's keys get a help map on its display terminal, any
// other key runs the help program with the key as its COMMAREA.
#include "inf/od/infod.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc_rca.h"
#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ed/tased_session.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_map.h"
#include "ter/sh/tersh_client.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t COMPONENT = 20;
constexpr const char *HELP_MAPSET = "KJWINFO";
constexpr const char *HELP_PROGRAM = "KJWINFO0";

// The end-user text of the no-help message after prefix, cut to capacity bytes; its length.
uint16_t noHelpText(char *buffer, uint16_t prefix, uint16_t capacity) {
    uint32_t size = uint32_t(capacity - prefix) + 1;
    if (SupER_GetMessage(buffer + prefix, &size, SUPER_FORMAT_NO_NAME, kova::msg::QMV020003E) != QMV_OK)
        buffer[prefix] = '\0';
    buffer[capacity] = '\0';
    return uint16_t(prefix + std::strlen(buffer + prefix));
}

// The user must see that there is no help: the answer waits for a key.
void waitForKey(void *facility, char *buffer, uint16_t capacity) {
    uint16_t length = capacity;
    (void)TerBM_Converse(facility, buffer, &length, nullptr, capacity, 0, 0);
}

// A terminal client that shows help itself gets "0 " and the key with its NUL; the info viewer it starts is
// its own (this command template is the built-in one, never sent).
constexpr const char *INFO_VIEWER = "/usr/bin/info!-h!#s!-l!kova";

// A task whose request came through a connection of a named-pipe listener, in a region with a browser:
// help opens in the browser.
bool htmlHelps() {
    const RegRE_IEntry *def = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    const auto *use = static_cast<const RegDC_UseControl_t *>(TasTA_MyTCA()->Task.TCA_ComSUBET.UsePtr.get());
    if (def == nullptr || def->HTMLBrowser[0] == '\0' || use == nullptr || use->IEntry.get() == nullptr)
        return false;
    const auto *connection = reinterpret_cast<const RegCO_IEntry *>(use->IEntry.get());
    RegLI_IEntry listener;
    return connection->ListenerName[0] != '\0' &&
           RegLI_GetRun(connection->ListenerName, &listener) == QMV_OK &&
           listener.Protocol == REGLI_PROTOCOL_PIPE;
}

bool clientHelps(const RegTE_IEntry &terminal, const char *key) {
    return std::strncmp(key, "CJDB", 4) != 0 && terminal.RemoteSysId[0] == '\0' && terminal.ClientWord == 0 &&
           INFO_VIEWER[0] != '\0';
}

uint32_t clientHelp(const RegTE_IEntry &terminal, const char *key) {
    char text[2 + INFOD_HELP_CMD_KEY_SIZE] = "0 ";
    std::memcpy(text + 2, key, std::strlen(key) + 1);
    if (TerSH_Send(terminal.TerminalDetails, text, uint16_t(std::strlen(text) + 1), 0) == QMV_OK)
        return QMV_OK;
    SupER_Log(SUPER_CONSOLE | SUPER_CSMT, kova::msg::QMV020001E, 1, terminal.Key);
    return INFOD_EFAIL;
}

// The key the user pressed last (EIBAID).
uint8_t lastKey() {
    const EIB *eib = TasTA_MyTCA()->Task.EIBPtr.get();
    return eib != nullptr ? eib->EIBAID : 0;
}

// The two help maps are the pages of one help, each shown until a key: PF8 (PF20) turns to the second, PF7
// (PF19) back to the first, as each page offers; any other key returns to the screen that asked.
uint32_t diagnosticHelp(void *display, const char *key) {
    bool second = key[4] == 'A' || key[4] == 'C';
    while (TerBM_SendMap(display, second ? "EDF2HLP" : "EDF1HLP", HELP_MAPSET, 0, nullptr, 1, 1, 1) ==
           QMV_OK) {
        const uint8_t aid = lastKey();
        const bool next = !second && (aid == '8' || aid == 'H'), back = second && (aid == '7' || aid == 'G');
        if (!next && !back) {
            (void)TerBM_Send(display, "5B ", 3, 1);
            return INFOD_WSCREEN_USED;
        }
        second = next;
    }
    char buffer[2 + 126 + 1] = {'5', 'B'};
    const uint16_t length = noHelpText(buffer, 2, sizeof buffer - 1);
    (void)TerBM_Send(display, buffer, length, 1);
    waitForKey(display, buffer, sizeof buffer - 1);
    return INFOD_EFAIL;
}

uint32_t programHelp(const char *key) {
    const uint32_t length = uint32_t(std::strlen(key)) + 1;
    void *commarea = nullptr;
    if (StoTA_TaskPrivateAllocate(nullptr, length, 0, 0, &commarea, 1, COMPONENT) != QMV_OK)
        return INFOD_EFAIL;
    std::memcpy(commarea, key, length);
    // Exists 1: program control checks that the help program is defined before it runs it.
    const uint32_t ran = TasPR_IRun(HELP_PROGRAM, commarea, int16_t(length), int16_t(length), nullptr,
                                    nullptr, 1, 0, nullptr, 0);
    const uint32_t StoTARet = StoTA_Deallocate(commarea);
    SUPER_ASSERT(StoTARet == QMV_OK, COMPONENT, 3, "A57A", SUPER_HALT_TASK,
                 "Unexpected return from StoTA_Deallocate %#x", StoTARet);
    if (ran == QMV_OK) return INFOD_WSCREEN_USED;
    char buffer[128 + 1];
    (void)noHelpText(buffer, 0, sizeof buffer - 1);
    (void)TerBM_SendMessage(buffer);
    waitForKey(nullptr, buffer, sizeof buffer - 1);
    return INFOD_EFAIL;
}

} // namespace

KOVA_EXPORT uint32_t InfOD_GiveHelp(const char *Key) {
    SUPER_ASSERT(Key != NULL, COMPONENT, 1, "A57A", SUPER_HALT_TASK, "No help key");
    SUPER_ASSERT(strlen(Key) < INFOD_HELP_CMD_KEY_SIZE, COMPONENT, 2, "A57A", SUPER_HALT_TASK,
                 "Help key '%s' longer than '%d' bytes", Key, int(INFOD_HELP_CMD_KEY_SIZE));
    const bool diagnostic = std::strncmp(Key, "CEDF", 4) == 0;
    const TasED_TCA *session = diagnostic ? TasED_Session() : nullptr;
    void *facility = diagnostic ? (session != nullptr ? session->DisplayTerminal.get() : nullptr)
                                : TasTA_MyTCA()->Task.PrinFacility.get();
    if (facility == nullptr) return INFOD_EFAIL;
    const auto *TermData = reinterpret_cast<const RegTE_IEntry *>(
        static_cast<const RegDC_UseControl_t *>(facility)->IEntry.get());
    SUPER_ASSERT(TermData != NULL, COMPONENT, 4, "A57A", SUPER_HALT_TASK,
                 "Run-time database entry for help terminal is not set up");
    if (htmlHelps()) return InfOD_DisplayHtml(Key);
    if (clientHelps(*TermData, Key)) return clientHelp(*TermData, Key);
    return diagnostic ? diagnosticHelp(facility, Key) : programHelp(Key);
}

KOVA_EXPORT uint32_t InfOD_ECGiveHelp(PincaOptions *Args) {
    SUPER_ASSERT((Args->OpMask & 1u << KOVA_BIT_HELP_HELP) != 0, COMPONENT, 5, "A57A", SUPER_HALT_TASK,
                 "Help not specified");
    const uint32_t RetCode = InfOD_GiveHelp(static_cast<const char *>(Args->Values.HELP.Ptr));
    switch (RetCode) {
    case QMV_OK:
        (void)TasTA_RaiseCondition(0, 0);
        return QMV_OK;
    case INFOD_WSCREEN_USED:
        (void)TasTA_RaiseCondition(0, 1);
        return QMV_OK;
    default:
        SUPER_ASSERT(RetCode == INFOD_EFAIL, COMPONENT, 6, "A57A", SUPER_HALT_TASK, "Invalid return code");
        return TasTA_RaiseCondition(KOVA_RESP_TERMERR, 0);
    }
}
