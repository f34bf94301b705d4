// The class modules' fronts of definition maintenance and start-up install: run-time insert and delete,
// the four permanent stanza operations, and Install with its select functions and enumerations. As with
// the access fronts, the bodies are written once here and each module (RegFI, RegJO, RegPR, RegTR, RegXA)
// declares its members with REGDC_DECLARE_MAINT and defines them over its RegDC_MaintFront with
// REGDC_DEFINE_MAINT. RegRE and RegMO, whose one definition has the empty key, use the keyless perm fronts.
#pragma once

#include "reg/dc/regdc_codes.h"
#include "reg/dc/regdc_front.h"
#include "reg/dc/regdc_stanza.h"

#include <cstddef>
#include <cstdint>

// The members, in this order in RegDC_MaintFront::Names.
enum : uint32_t {
    REGDC_MAINT_INSERTRUN = 0,
    REGDC_MAINT_DELETERUN,
    REGDC_MAINT_INSERTPERM,
    REGDC_MAINT_DELETEPERM,
    REGDC_MAINT_GETPERM,
    REGDC_MAINT_AMENDPERM,
    REGDC_MAINT_INSTALL,
    REGDC_MAINT_INSTALLFULL,
    REGDC_MAINT_INSTALLAUTOFULL,
    REGDC_MAINT_INSTALLGROUPS,
    REGDC_MAINT_INSTALLAOS,
    REGDC_MAINT_ENUMPERM,
    REGDC_MAINT_ENUMAUTO,
    REGDC_MAINT_INSTALLFULLKEEPAUTO,
    REGDC_MAINT_OPS,
};

// Install modes.
enum : int32_t {
    REGDC_INSTMODE_AUTO_AOS = 0,
    REGDC_INSTMODE_AUTO_GROUPS = 1,
    REGDC_INSTMODE_COLD = 2,
    REGDC_INSTMODE_AUTO = 3,
    REGDC_INSTMODE_PERM_AOS = 4,
    REGDC_INSTMODE_PERM_GROUPS = 5,
    REGDC_INSTMODE_XA_PERM = 6,
};

// The select functions of one module, so that Install can hand them to the enumeration.
struct RegDC_SelectFuncs {
    RegDC_SelectFunc Full, AutoFull, Groups, AOS;
    RegDC_SelectFunc FullKeepAuto; // XAD only; null elsewhere: mode 6 is then an unknown mode
};

// One class module's maintenance front.
struct RegDC_MaintFront {
    const RegDC_Front *Front; // component, class, the access members' names
    const char *Names[REGDC_MAINT_OPS];
    void (*InitStats)(void *IEntry);  // InsertRun sets up the entry's statistics items
    void (*Prepare)(void *IEntry);    // hidden fields set before InsertRun and after GetPerm, or null
    uint32_t StatsCategory;           // DeleteRun's unsolicited statistics record; 0 for none
    uint32_t GroupNameOffset;         // of the 9-character group name in the entry
    uint32_t ActivateOnStartupOffset; // of the 32-bit activate-on-start-up flag
    const char *Tag;                  // the class tag of install message 7 ("PR"); null for XAD
    int32_t RefuseSelected;           // XAD: the group and activate-on-start-up selections install nothing
    uint32_t MsgInstalled, MsgEnumFailed; // messages 20 and 21 of Install
    RegDC_SelectFuncs Select;
    // The class's own refusal before the store's insert (its code, already the module's), or null.
    uint32_t (*CheckInsert)(const char *Key, const void *IEntry);
    // The class's own InsertRun (terminals, objects), through which the select functions install; null: the
    // shared body.
    uint32_t (*OwnInsertRun)(const char *Key, void *IEntry);
    uint32_t MsgDefInstalledLow; // number and severity of the definition-installed message; 0: 0x0301C
};

// The maintenance bodies. Every one re-stamps the store's code with the module's component.
uint32_t RegDC_FrontInsertRun(const RegDC_MaintFront &m, const char *Key, void *IEntry);
uint32_t RegDC_FrontDeleteRun(const RegDC_MaintFront &m, const char *Key);
uint32_t RegDC_FrontInsertPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry);
uint32_t RegDC_FrontDeletePerm(const RegDC_MaintFront &m, const char *Key);
uint32_t RegDC_FrontGetPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry);
uint32_t RegDC_FrontAmendPerm(const RegDC_MaintFront &m, const char *Key, void *IEntry);
// The keyless forms of RegRE and RegMO: the empty key; AfterGet (or null) runs after a successful read.
uint32_t RegDC_FrontGetPermOnly(const RegDC_Front &f, void *IEntry, void (*AfterGet)(void *IEntry));
uint32_t RegDC_FrontAmendPermOnly(const RegDC_Front &f, void *IEntry);

// The start-up install bodies.
uint32_t RegDC_FrontInstall(const RegDC_MaintFront &m, int32_t Mode, void *Criteria);
uint32_t RegDC_FrontEnum(const RegDC_MaintFront &m, uint32_t StanzaType, void *Criteria,
                         RegDC_SelectFunc SelectFunc);
uint32_t RegDC_FrontInstallFull(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                int32_t EntryFaulty);
uint32_t RegDC_FrontInstallFullKeepAuto(const RegDC_MaintFront &m, const char *Key, void *IEntry,
                                        void *Criteria, int32_t EntryFaulty);
uint32_t RegDC_FrontInstallAutoFull(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                    int32_t EntryFaulty);
uint32_t RegDC_FrontInstallGroups(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                                  int32_t EntryFaulty);
uint32_t RegDC_FrontInstallAOS(const RegDC_MaintFront &m, const char *Key, void *IEntry, void *Criteria,
                               int32_t EntryFaulty);

// The result names a module adds for maintenance and install: the store's codes re-stamped.
#define REGDC_MAINT_CODES(P, Component)                                                                      \
    enum : uint32_t {                                                                                        \
        P##_WENTRY_EXISTS = RegDC_Restamp(Component, REGDC_WDUPLICATE_ENTRY),                                \
        P##_WNOT_UPDATABLE = RegDC_Restamp(Component, REGDC_WSTANZA_PROTECTED),                              \
        P##_WINSERT_REJECTED = RegDC_Restamp(Component, REGDC_WINSERT_REJECTED),                             \
        P##_WDELETE_REJECTED = RegDC_Restamp(Component, REGDC_WDELETE_REJECTED),                             \
        P##_WENTRY_INUSE = RegDC_Restamp(Component, REGDC_WENTRY_IN_USE),                                    \
        P##_EINSTALL_FAILED = RegDC_Restamp(Component, REGDC_EINSTALL_FAILED),                               \
        P##_EENUM_FAILED = RegDC_Restamp(Component, REGDC_EFILE),                                            \
        P##_EAMEND_CONFLICT = RegDC_Restamp(Component, REGDC_EAMEND_STALE),                                  \
        P##_ENO_STORAGE = RegDC_Restamp(Component, REGDC_ENO_STORAGE),                                       \
        P##_EKEY_TOO_LONG = RegDC_Restamp(Component, REGDC_EKEY_TOO_LONG),                                   \
        P##_EKEY_INVALID = RegDC_Restamp(Component, REGDC_EINVALID_KEY),                                     \
    }

#define REGDC_DECLARE_MAINT(P)                                                                               \
    KOVA_EXPORT uint32_t P##_InsertRun(const char *Key, void *IEntry);                                       \
    KOVA_EXPORT uint32_t P##_DeleteRun(const char *Key);                                                     \
    KOVA_EXPORT uint32_t P##_InsertPerm(const char *Key, void *IEntry);                                      \
    KOVA_EXPORT uint32_t P##_DeletePerm(const char *Key);                                                    \
    KOVA_EXPORT uint32_t P##_GetPerm(const char *Key, void *IEntry);                                         \
    KOVA_EXPORT uint32_t P##_AmendPerm(const char *Key, void *IEntry);                                       \
    KOVA_EXPORT uint32_t P##_Install(int32_t Mode, void *Criteria);                                          \
    KOVA_EXPORT uint32_t P##_InstallFull(const char *Key, void *IEntry, void *Criteria,                      \
                                         int32_t EntryFaulty);                                               \
    KOVA_EXPORT uint32_t P##_InstallAutoFull(const char *Key, void *IEntry, void *Criteria,                  \
                                             int32_t EntryFaulty);                                           \
    KOVA_EXPORT uint32_t P##_InstallGroups(const char *Key, void *IEntry, void *Criteria,                    \
                                           int32_t EntryFaulty);                                             \
    KOVA_EXPORT uint32_t P##_InstallAOS(const char *Key, void *IEntry, void *Criteria, int32_t EntryFaulty); \
    KOVA_EXPORT uint32_t P##_EnumPerm(void *Criteria, RegDC_SelectFunc SelectFunc);                          \
    KOVA_EXPORT uint32_t P##_EnumAuto(void *Criteria, RegDC_SelectFunc SelectFunc);

#define REGDC_MAINT_NAMES(P)                                                                                 \
    {                                                                                                        \
#P "_InsertRun", #P "_DeleteRun", #P "_InsertPerm", #P "_DeletePerm", #P "_GetPerm",                 \
            #P "_AmendPerm", #P "_Install", #P "_InstallFull", #P "_InstallAutoFull", #P "_InstallGroups",   \
            #P "_InstallAOS", #P "_EnumPerm", #P "_EnumAuto", #P "_InstallFullKeepAuto"                      \
    }
#define REGDC_SELECT_FUNCS(P, KeepAuto)                                                                      \
    { P##_InstallFull, P##_InstallAutoFull, P##_InstallGroups, P##_InstallAOS, KeepAuto }

// A module's RegDC_MaintFront: P the prefix, E its entry type (GroupName and ActivateOnStartup fields), the
// statistics category, the hidden-field rule (or nullptr), the tag of message 7 (nullptr for none), whether
// the group and activation selections refuse, messages 20 and 21, and the mode-6 select function or nullptr.
#define REGDC_MAINT_FRONT(P, E, Category, Prepare, Tag, Refuse, Msg20, Msg21, KeepAuto)                      \
    REGDC_MAINT_FRONT_CHECKED(P, E, Category, Prepare, Tag, Refuse, Msg20, Msg21, KeepAuto, nullptr)
// The same with the class's own insert check Check (see RegDC_MaintFront::CheckInsert).
#define REGDC_MAINT_FRONT_CHECKED(P, E, Category, Prepare, Tag, Refuse, Msg20, Msg21, KeepAuto, Check)       \
    {                                                                                                        \
        &P##_Front, REGDC_MAINT_NAMES(P), P##_InitStats, Prepare, Category,                                  \
            uint32_t(offsetof(E, GroupName)), uint32_t(offsetof(E, ActivateOnStartup)), Tag, Refuse, Msg20,  \
            Msg21, REGDC_SELECT_FUNCS(P, KeepAuto), Check, nullptr, 0                                        \
    }
// A class with its own InsertRun Own (and its own definition-installed message low bits DefInstalled, or 0).
#define REGDC_MAINT_FRONT_OWN(P, E, Category, Prepare, Tag, Msg20, Msg21, Own, DefInstalled)                 \
    {                                                                                                        \
        &P##_Front, REGDC_MAINT_NAMES(P), P##_InitStats, Prepare, Category,                                  \
            uint32_t(offsetof(E, GroupName)), uint32_t(offsetof(E, ActivateOnStartup)), Tag, 0, Msg20,       \
            Msg21, REGDC_SELECT_FUNCS(P, nullptr), nullptr, Own, DefInstalled                                \
    }

// Defines a module's maintenance and install members over its RegDC_MaintFront M.
#define REGDC_DEFINE_MAINT(P, M)                                                                             \
    REGDC_DEFINE_MAINT_INSERTRUN(P, M)                                                                       \
    REGDC_DEFINE_MAINT_DELETERUN(P, M)                                                                       \
    REGDC_DEFINE_MAINT_STANZAS(P, M)
#define REGDC_DEFINE_MAINT_INSERTRUN(P, M)                                                                   \
    KOVA_EXPORT uint32_t P##_InsertRun(const char *Key, void *IEntry) {                                      \
        return RegDC_FrontInsertRun(M, Key, IEntry);                                                         \
    }
#define REGDC_DEFINE_MAINT_DELETERUN(P, M)                                                                   \
    KOVA_EXPORT uint32_t P##_DeleteRun(const char *Key) {                                                    \
        return RegDC_FrontDeleteRun(M, Key);                                                                 \
    }
// The permanent stanza operations, Install, its select functions and the enumerations.
#define REGDC_DEFINE_MAINT_STANZAS(P, M)                                                                     \
    KOVA_EXPORT uint32_t P##_InsertPerm(const char *Key, void *IEntry) {                                     \
        return RegDC_FrontInsertPerm(M, Key, IEntry);                                                        \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_DeletePerm(const char *Key) {                                                   \
        return RegDC_FrontDeletePerm(M, Key);                                                                \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_GetPerm(const char *Key, void *IEntry) {                                        \
        return RegDC_FrontGetPerm(M, Key, IEntry);                                                           \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_AmendPerm(const char *Key, void *IEntry) {                                      \
        return RegDC_FrontAmendPerm(M, Key, IEntry);                                                         \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_Install(int32_t Mode, void *Criteria) {                                         \
        return RegDC_FrontInstall(M, Mode, Criteria);                                                        \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_InstallFull(const char *Key, void *IEntry, void *Criteria,                      \
                                         int32_t EntryFaulty) {                                              \
        return RegDC_FrontInstallFull(M, Key, IEntry, Criteria, EntryFaulty);                                \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_InstallAutoFull(const char *Key, void *IEntry, void *Criteria,                  \
                                             int32_t EntryFaulty) {                                          \
        return RegDC_FrontInstallAutoFull(M, Key, IEntry, Criteria, EntryFaulty);                            \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_InstallGroups(const char *Key, void *IEntry, void *Criteria,                    \
                                           int32_t EntryFaulty) {                                            \
        return RegDC_FrontInstallGroups(M, Key, IEntry, Criteria, EntryFaulty);                              \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_InstallAOS(const char *Key, void *IEntry, void *Criteria,                       \
                                        int32_t EntryFaulty) {                                               \
        return RegDC_FrontInstallAOS(M, Key, IEntry, Criteria, EntryFaulty);                                 \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_EnumPerm(void *Criteria, RegDC_SelectFunc SelectFunc) {                         \
        return RegDC_FrontEnum(M, REGDC_STANZATYPE_PERM, Criteria, SelectFunc);                              \
    }                                                                                                        \
    KOVA_EXPORT uint32_t P##_EnumAuto(void *Criteria, RegDC_SelectFunc SelectFunc) {                         \
        return RegDC_FrontEnum(M, REGDC_STANZATYPE_AUTO, Criteria, SelectFunc);                              \
    }
