// Descriptor areas: a server's seven bind and select descriptors of a file, prepared and described under
// the set-up's one statement number. The descriptors are process heap objects of the SQL runtime named in
// the ASFBlock by tokens; the range variables' fill arrays in region storage hold fill kinds, which the
// binding process resolves to its own buffers.
#include "damdb_proc.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

constexpr uint32_t kSetUpStatement = 1; // the set-up's one statement name

// The order of the tests matters: "LONG RAW" also begins with "LONG", so it has to be tried before
// the plain LONG. A type that matches none of the prefixes is treated as VARCHAR2.
int16_t typeOf(const DamDB_Column &c) {
    if (std::strncmp(c.ColumnType, "RAW", 3) == 0) return SQLRT_TYPE_RAW;
    if (std::strncmp(c.ColumnType, "LONG RAW", 8) == 0) return SQLRT_TYPE_LONGRAW;
    if (std::strncmp(c.ColumnType, "CHAR", 4) == 0) return SQLRT_TYPE_CHAR;
    if (std::strncmp(c.ColumnType, "LONG", 4) == 0) return SQLRT_TYPE_LONG;
    return SQLRT_TYPE_VARCHAR2;
}

// The key columns are one unbroken run of column numbers. With FirstKeyField 1 and NumberKeyField
// 2, columns 1 and 2 are keys and column 3 is not.
bool isKey(const DamDB_MasterBlock *m, int32_t column) {
    const int32_t first = m->SqlInfo.FirstKeyField;
    return column >= first && column < first + m->SqlInfo.NumberKeyField;
}

// Decides both how many variables an update has and which columns fill them, so the count and the
// fill loop in DamDB_InitBindSqlda agree. Column 0 is left out unless the base is a KSDS, and key
// columns are left out when the file is accessed as a KSDS.
bool inUpdateList(const DamDB_MasterBlock *m, int32_t column) {
    const DamFS_FileInfo &fi = m->FileInfo;
    if (column == 0 && fi.BaseOrg != DAMFS_ACCESSORG_KSDS) return false;
    return !(fi.AccessOrg == DAMFS_ACCESSORG_KSDS && isKey(m, column));
}

int32_t updateColumns(const DamDB_MasterBlock *m) {
    int32_t n = 0;
    for (int32_t i = 0; i < m->SqlInfo.NumFields; ++i)
        n += inUpdateList(m, i);
    return n;
}

// A DESCRIBE failed (or the PREPARE before it): mapped, reported with message 0x1481D325.
uint32_t describeFailed(const DamDB_MasterBlock *m, int32_t line) {
    char text[1024];
    const uint32_t rc =
        DamDB_InternalMapErrors(&DamDB_Sqlca, damdb::task(), "DamDB_InitBindSqlda", line, m, text);
    SupER_Log(SUPER_CSMT, kova::msg::QMV082201E, uint32_t(line), m->FileName.get(), m->IndexName.get(),
              "Oracle", DamDB_Sqlca.SqlCode, text);
    // A failed describe must not look like success to the caller, so a mapping result of 0 is
    // replaced by DAMFS_EILLOGIC.
    return rc != 0 ? rc : DAMFS_EILLOGIC;
}

// Variable type and length for a column: LONG RAW (and LONG, which travels the same way through the
// long-value area) become LONG VARRAW with room for the length word.
void setVariable(SqlRt_Descriptor *d, int i, const DamDB_Column &c) {
    int16_t t = typeOf(c);
    uint32_t length = uint32_t(c.ColumnLength);
    if (t == SQLRT_TYPE_LONGRAW || t == SQLRT_TYPE_LONG) {
        t = SQLRT_TYPE_LONGVARRAW;
        length += 4;
    }
    d->T[i] = t;
    d->L[i] = length;
}

} // namespace

// Prepares the statement text, works out how many variables it must have, lets the runtime
// describe it, then sets each variable's type and length from the column table. Data addresses are
// left to the functions that bind a request. The token is stored once the descriptor is complete;
// each error return after the allocation first frees the descriptor with sqlclu.
uint32_t DamDB_InitBindSqlda(uint32_t *sqldaToken, int32_t statement, int32_t bindType, DamDB_MasterBlock *m,
                             DamDB_ASFBlock *asf) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %d, %d, %#x, %#x)", static_cast<void *>(sqldaToken), statement,
                bindType, RegionWord(m), RegionWord(asf));
    SqlRt_Statement s{};
    s.Kind = SQLRT_PREPARE;
    s.Number = kSetUpStatement;
    s.Text = m->SqlInfo.StatementText[statement].get();
    damdb::run(damdb::CTX_SDYN, s);

    const int32_t n = m->SqlInfo.NumberKeyField, fields = m->SqlInfo.NumFields;
    // A range search (type 3) needs, for the key column at position j, the j columns before it and
    // the column itself twice, so j + 2 variables. Three key columns give 2 + 3 + 4 = 9, which is
    // 3 * 6 / 2. An update has one variable more than its columns, for the rowid that selects the
    // row.
    const int32_t count = bindType == 0   ? n
                          : bindType == 1 ? fields
                          : bindType == 2 ? updateColumns(m) + 1
                          : bindType == 3 ? n * (n + 3) / 2
                                          : 1;
    uint32_t *highKinds = nullptr, *lowKinds = nullptr;
    if (bindType == 3) {
        void *h = nullptr, *l = nullptr;
        if (StoRE_RegionAllocate(uint32_t(count) * 4, nullptr, DAMDB_COMPONENT, &h) != QMV_OK)
            INFTR_RETURN_RC(damdb::noStorage());
        // Stored before the second allocation is tried, so that if that one fails the first array
        // can still be reached through the ASFBlock.
        asf->RangeHighValues = RegionWord(h);
        if (StoRE_RegionAllocate(uint32_t(count) * 4, nullptr, DAMDB_COMPONENT, &l) != QMV_OK)
            INFTR_RETURN_RC(damdb::noStorage());
        asf->RangeLowValues = RegionWord(l);
        highKinds = static_cast<uint32_t *>(h);
        lowKinds = static_cast<uint32_t *>(l);
    }
    SqlRt_Descriptor *d = sqlald(count, 0, 0);
    if (d == nullptr) INFTR_RETURN_RC(damdb::noStorage());
    // The PREPARE's outcome is tested here through the SQLCA, before the describe below runs
    // another statement and replaces it.
    if (DamDB_Sqlca.SqlCode != 0) {
        sqlclu(d);
        INFTR_RETURN_RC(describeFailed(m, 2));
    }
    s = SqlRt_Statement{};
    s.Kind = SQLRT_DESCRIBE_BIND;
    s.Number = kSetUpStatement;
    s.Descriptor = d;
    // F is the number of placeholders the runtime found. If it differs from the computed count,
    // the statement text and the column table disagree and the fill loop would give variables the
    // wrong columns.
    if (damdb::run(damdb::CTX_SDYN, s) != 0 || d->F != count) {
        sqlclu(d);
        INFTR_RETURN_RC(describeFailed(m, 4));
    }
    // The binding functions take N as the number of variables, so it is set to the number found.
    d->N = d->F;
    const DamDB_Column *cols = m->SqlInfo.Columns.get();
    int v = 0;
    for (int32_t c = 0; c < fields && v < d->F; ++c) {
        const bool taken = bindType == 1 || ((bindType == 0 || bindType == 3) && isKey(m, c)) ||
                           (bindType == 2 && inUpdateList(m, c));
        if (!taken) continue;
        // The variables must follow the order of the placeholders. For key columns A and B the
        // order is A A, then A B B: five variables, as 2 * 5 / 2 gives.
        if (bindType == 3) {
            const int32_t j = c - m->SqlInfo.FirstKeyField;
            for (int32_t i = 0; i < j; ++i) {
                const DamDB_Column &ki = cols[m->SqlInfo.FirstKeyField + i];
                setVariable(d, v, ki);
                highKinds[v] = lowKinds[v] = ki.IsCharacter ? damdb::FILL_CODESET : damdb::FILL_RAW;
                ++v;
            }
            for (int k = 0; k < 2; ++k) {
                setVariable(d, v, cols[c]);
                highKinds[v] = lowKinds[v] = cols[c].IsCharacter ? damdb::FILL_CODESET : damdb::FILL_RAW;
                ++v;
            }
        } else {
            setVariable(d, v++, cols[c]);
        }
    }
    // The rowid is the last variable. For an update the loop above has filled the ones before it;
    // for type 5 it took no column, and this is the single variable.
    if (bindType == 5 || bindType == 2) {
        d->L[d->F - 1] = DAMDB_ROWID_LENGTH;
        d->T[d->F - 1] = SQLRT_TYPE_CHAR;
    }
    // sqlnul clears the null flag that a type code can carry, leaving the plain type.
    for (int i = 0; i < d->F; ++i)
        sqlnul(&d->T[i], &d->T[i], nullptr);
    *sqldaToken = damdb::descAdd(d, false);
    // Without a token nobody could find the descriptor again, so it is freed here.
    if (*sqldaToken == 0) {
        sqlclu(d);
        INFTR_RETURN_RC(damdb::noStorage());
    }
    INFTR_RETURN_RC(0);
}

// Describes whatever was last prepared under the set-up's statement number. The statement text
// passed in is merely traced, so the PREPARE has to be done before this call, and its error, if
// any, is still in the SQLCA for the first test.
uint32_t DamDB_InitSelectSqlda(uint32_t *sqldaToken, const char *statement, int32_t bindType,
                               DamDB_MasterBlock *m) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%p, %s, %d, %#x)", static_cast<void *>(sqldaToken), statement, bindType,
                RegionWord(m));
    if (DamDB_Sqlca.SqlCode != 0) INFTR_RETURN_RC(describeFailed(m, 1));
    // One slot more than the file has columns leaves space for a rowid item beside them.
    SqlRt_Descriptor *d = sqlald(m->SqlInfo.NumFields + 1, 0, 0);
    if (d == nullptr) INFTR_RETURN_RC(damdb::noStorage());
    SqlRt_Statement s{};
    s.Kind = SQLRT_DESCRIBE_SELECT;
    s.Number = kSetUpStatement;
    s.Descriptor = d;
    // The runtime reports a negative F when there are more select items than slots, so that case
    // fails here together with an empty list.
    if (damdb::run(damdb::CTX_SDYN, s) != 0 || d->F <= 0) {
        sqlclu(d);
        INFTR_RETURN_RC(describeFailed(m, 3));
    }
    d->N = d->F;
    // The descriptor is registered before the loop because the rowid item needs the token to find
    // its buffer.
    const uint32_t token = damdb::descAdd(d, true);
    if (token == 0) {
        sqlclu(d);
        INFTR_RETURN_RC(damdb::noStorage());
    }
    for (int i = 0; i < d->F; ++i) {
        // The null flag must be gone before the comparisons below, or a nullable column's type
        // would match none of them.
        sqlnul(&d->T[i], &d->T[i], nullptr);
        if (d->T[i] == SQLRT_TYPE_ROWID || d->T[i] == SQLRT_TYPE_UROWID) {
            d->T[i] = SQLRT_TYPE_CHAR;
            d->L[i] = DAMDB_ROWID_LENGTH;
            d->V[i] = damdb::descRowid(token);
        } else if (d->T[i] == SQLRT_TYPE_LONGRAW || d->T[i] == SQLRT_TYPE_LONG) {
            // The value arrives with a four-byte length word in front, so a described length of
            // 100 becomes 104.
            d->T[i] = SQLRT_TYPE_LONGVARRAW;
            d->L[i] += 4;
        }
    }
    *sqldaToken = token;
    INFTR_RETURN_RC(0);
}

void DamDB_TraceSQLDA(uint32_t sqldaToken) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", sqldaToken);
    INFTR_EXIT_VOID();
}

void DamDB_DumpSelectList(uint32_t sqldaToken) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", sqldaToken);
    INFTR_EXIT_VOID();
}
