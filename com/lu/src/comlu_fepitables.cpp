// The interface's six tables: each made with its record length, no task data and its unique keys.
#include "com/lu/comlu_fepi.h"
#include "com/lu/comlu_tmn.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

namespace {

using Field = std::pair<size_t, uint32_t>; // offset in the record (0-based), length

// A key definition of keys, each a list of fields.
uint32_t create(uint32_t tableId, uint32_t recordLen,
                std::initializer_list<std::initializer_list<Field>> keys) {
    ComLU_KeyDefns defs{};
    for (const auto &key : keys) {
        ComLU_KeyDefn &k = defs.Keys[defs.KeyCount++];
        for (const Field &f : key) {
            k.Offset[k.FieldCount] = uint32_t(f.first) + 1;
            k.Length[k.FieldCount++] = f.second;
        }
    }
    return ComLU_FaaTmnCreateTable(tableId, recordLen, 0, &defs);
}

#define FIELD(type, member) Field(offsetof(type, member), sizeof(type::member))

} // namespace

KOVA_EXPORT uint32_t ComLU_CreatePropertySetTable(void) {
    return create(FEPI_TABLE_PROPERTYSET, sizeof(FEPIPropertySet),
                  {{FIELD(FEPIPropertySet, PropertySetName)}});
}

KOVA_EXPORT uint32_t ComLU_CreatePoolTable(void) {
    return create(FEPI_TABLE_POOL, sizeof(FEPIPool), {{FIELD(FEPIPool, PoolName)}});
}

KOVA_EXPORT uint32_t ComLU_CreateNodeTable(void) {
    return create(FEPI_TABLE_NODE, sizeof(FEPINode), {{FIELD(FEPINode, NodeName)}});
}

KOVA_EXPORT uint32_t ComLU_CreateTargetTable(void) {
    return create(FEPI_TABLE_TARGET, sizeof(FEPITarget),
                  {{FIELD(FEPITarget, TargetName)}, {FIELD(FEPITarget, ApplName)}});
}

KOVA_EXPORT uint32_t ComLU_CreateConnectionTable(void) {
    const Field node = FIELD(FEPIConnection, NodeName), target = FIELD(FEPIConnection, TargetName);
    return create(FEPI_TABLE_CONNECTION, sizeof(FEPIConnection),
                  {{target, node},
                   {FIELD(FEPIConnection, PoolName), target, node},
                   {FIELD(FEPIConnection, Convid), target, node},
                   {node, target}});
}

KOVA_EXPORT uint32_t ComLU_CreateStartInfoTable(void) {
    const Field convid = Field(offsetof(FEPIStartInfo, StartData) + offsetof(FEPIStartData, Convid), 8);
    return create(FEPI_TABLE_STARTINFO, sizeof(FEPIStartInfo),
                  {{convid}, {FIELD(FEPIStartInfo, RequestId), convid}});
}

KOVA_EXPORT uint32_t ComLU_CreateFEPITables(void) {
    for (uint32_t (*make)() :
         {ComLU_CreatePropertySetTable, ComLU_CreatePoolTable, ComLU_CreateNodeTable, ComLU_CreateTargetTable,
          ComLU_CreateConnectionTable, ComLU_CreateStartInfoTable})
        if (const uint32_t rc = make(); rc != 0) return rc;
    return 0;
}
