// The system trace setting and its parse into a level table: comma-separated items "names=level",
// "PROC=codes" (the process types the following items apply to) and "DEBUG=options". The parse writes the
// inactive table only and then flips the selector, so readers in every process see either table whole.
#include "inf/tr/inftr_tables.h"
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cctype>
#include <string>
#include <string_view>

namespace {

// Calls each(part) for every non-empty part of text between separators.
template <typename Each> void forEachPart(std::string_view text, char separator, Each each) {
    // The return for a missing separator has to come before remove_prefix, since npos + 1 would
    // wrap to 0 and the loop would never end. "A,,B" gives A and B; an empty text gives no call.
    while (true) {
        const size_t end = text.find(separator);
        const std::string_view part = text.substr(0, end);
        if (!part.empty()) each(part);
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

void log(uint32_t id, uint32_t msn, std::string_view insert) {
    SupER_Log(SUPER_CONSOLE, id, msn, std::string(insert).c_str());
}

// A level 0-5 written in decimal, or -1.
int32_t parseLevel(std::string_view text) {
    // An empty text would come out as level 0, so the caller rejects an empty value first.
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + uint32_t(c - '0');
        // Checked after each digit, so v cannot overflow however long the text is: "10" passes
        // with 1, then fails at 10. Leading zeros are accepted, "03" being 3.
        if (v >= INFTR_LEVELS) return -1;
    }
    return int32_t(v);
}

// Carries the process type mask from one item to the next while the setting is read left to right,
// so the order of items matters.
class TableWriter {
  public:
    explicit TableWriter(int8_t *table) : table_(table) {}

    void procs(std::string_view codes) {
        // Each PROC item replaces the previous choice. If none of its codes is known the mask
        // stays 0, and level items change nothing until another PROC item.
        mask_ = 0;
        forEachPart(codes, '+', [&](std::string_view code) {
            if (code == "ALL") {
                mask_ = ~0u;
            } else if (const uint32_t bit = InfTR_ProcTypeBit(code)) {
                mask_ |= bit;
            } else {
                log(kova::msg::QMV049002E, 104, code);
            }
        });
    }

    void levels(std::string_view names, int8_t level) {
        forEachPart(names, '+', [&](std::string_view name) {
            if (name == "ALL") {
                for (uint32_t c = 0; c < INFTR_COMPONENTS; ++c)
                    set(c, level);
            } else if (name.size() == 3) {
                // A three-character name other than ALL is looked up as a group only, never as a
                // component.
                const InfTR_ComponentGroup *g = InfTR_FindGroup(name);
                // Leaves only this name out: the other names of the item still get their level.
                if (g == nullptr) return log(kova::msg::QMV049005E, 107, name);
                for (uint32_t i = 0; i < g->Count; ++i)
                    set(g->Components[i].Number, level);
            } else if (const InfTR_Component *c = InfTR_FindComponent(name)) {
                set(c->Number, level);
            } else {
                log(kova::msg::QMV049006E, 108, name);
            }
        });
    }

  private:
    void set(uint32_t component, int8_t level) {
        // The table holds one row per component with a column per process type: component 2, type
        // 3 is at 2 * INFTR_PROCESS_TYPES + 3.
        for (uint32_t t = 0; t < INFTR_PROCESS_TYPES; ++t)
            if (mask_ & (1u << t)) table_[component * INFTR_PROCESS_TYPES + t] = level;
    }

    int8_t *table_;
    // All types until the first PROC item.
    uint32_t mask_ = ~0u;
};

} // namespace

uint32_t InfTR_UpdateTraceSpecTable(InfTR_MasterTraceArea *area) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%p)", static_cast<void *>(area));
    uint32_t selector = 0;
    if (area == nullptr) {
        INFTR_EXIT_VALUE(selector, 0);
        return selector;
    }
    // Upper-casing works on a copy, so the area keeps the text as it was given.
    std::string setting(area->TraceSystemSpec, strnlen(area->TraceSystemSpec, sizeof area->TraceSystemSpec));
    for (char &c : setting)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Any selector other than 1, the 0 of a fresh area included, makes the first table the one to
    // write.
    const bool second = area->Selector == 1;
    int8_t *table = second ? area->LevelTable2 : area->LevelTable1;
    // Settings are not merged with the earlier ones: what no item names ends at level 0.
    std::memset(table, 0, INFTR_LEVEL_TABLE_SIZE);
    TableWriter writer(table);
    forEachPart(setting, ',', [&](std::string_view item) {
        const size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        // A bad item is logged and skipped, and the rest still apply. "=3" fails here, "ALL" and
        // "ALL=" on the empty value, "ALL=1=2" on the second equals sign.
        if (key.empty()) return log(kova::msg::QMV049001E, 101, item);
        if (value.empty()) return log(kova::msg::QMV049001E, 102, item);
        if (value.find('=') != std::string_view::npos) return log(kova::msg::QMV049001E, 103, item);
        if (key == "PROC") return writer.procs(value);
        if (key == "DEBUG") {
            forEachPart(value, '+', [](std::string_view name) {
                if (!InfTR_IsDebugOption(name)) log(kova::msg::QMV049003E, 105, name);
            });
            return;
        }
        const int32_t level = parseLevel(value);
        if (level < 0) return log(kova::msg::QMV049004E, 106, value);
        // Later items overwrite earlier ones, so a general "ALL=1" belongs before its exceptions.
        writer.levels(key, static_cast<int8_t>(level));
    });
    selector = second ? 2 : 1;
    // The table is complete before any reader can take it for the active one.
    __atomic_store_n(&area->Selector, selector, __ATOMIC_RELEASE);
    InfTR_SelectionChanged(area);
    INFTR_EXIT_VALUE(selector, 0);
    return selector;
}
