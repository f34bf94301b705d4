// The description services of an open file: the copy-out of its FileInfo, and the check that the file the
// server now describes through a new descriptor is still the one its MasterBlock was built from.
#include "damfs_int.h"

#include "inf/tr/inftr.h"

#include <cstring>

namespace {

// Hands out a file's stored description and decides whether a new descriptor still shows the same
// file. The check compares organisation and attributes first, then fields and key segments, taking
// the keys from the secondary index when the MasterBlock does not name the primary one. The return
// code says whether the comparison could be made and same says how it came out, so a changed file
// returns 0 with same 0. On a non-zero code same is not written.
const char *text(const char *s) {
    return s != nullptr ? s : "";
}

// Whether the server's fields and keys describe m's record and key segments.
bool sameLayout(const MasterBlock *m, const jorv_recordSpec_t &recordDesc, const jorv_keyField_t *keys,
                uint32_t keyCount) {
    // Must come before the loop, which indexes m's FieldSpecs by the server's count.
    if (recordDesc.fieldCount != m->FieldCount) return false;
    for (uint32_t i = 0; i < recordDesc.fieldCount; ++i) {
        const jorv_fieldSpec_t &s = recordDesc.fieldSpecArrayP[i];
        const DamFS_FieldSpec &c = m->FieldSpecs.get()[i];
        if (std::strcmp(text(s.name), c.Name.get()) != 0 || s.type != c.Type || s.length != c.Length ||
            std::strcmp(text(s.attribute), c.Attribute.get()) != 0)
            return false;
    }
    // An ESDS file is judged by its fields alone; keys and keyCount are not looked at.
    if (m->FileInfo.AccessOrg == DAMFS_ACCESSORG_ESDS) return true;
    if (keyCount != m->FileInfo.SegmentCount) return false;
    for (uint32_t i = 0; i < keyCount; ++i) {
        // A segment that cannot be resolved on either side counts as a changed layout, not as an
        // error.
        DamFS_SegInfo server{}, ours{};
        if (DamFS_InternalGetSegInfo(&recordDesc, keys, i, &server) != 0 ||
            DamFS_GetSegInfo(m, i, &ours) != 0)
            return false;
        // The attribute texts were compared field by field above.
        if (server.Offset != ours.Offset || server.Length != ours.Length || server.Type != ours.Type ||
            server.Order != ours.Order)
            return false;
    }
    return true;
}

} // namespace

uint32_t DamFS_GetFileInfo(const MasterBlock *master, DamFS_FileInfo *info) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(master));
    // The size is that of the caller's type, so the master's FileInfo must begin with the same
    // layout.
    std::memcpy(info, &master->FileInfo, sizeof *info);
    INFTR_RETURN_RC(0);
}

uint32_t DamFS_CheckFileInfo(const MasterBlock *master, jorv_ofd_t ofd, uint32_t *same) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %u)", RegionWord(master), ofd);
    jorv_fileInfo_t *info = nullptr;
    if (const jorv_status_t st = damfs::timed(jorv_GetFileInfo, ofd, &info); st != JORV_OK) {
        const uint32_t rc = DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, master);
        damfs::logStatus(0x06405021u, 30, master, st);
        INFTR_RETURN_RC(rc);
    }
    const DamFS_JorvFileInfo &fi = master->FileInfo;
    bool unchanged = int32_t(info->organisation) == fi.Org && info->attributes == fi.FileAttributes;
    jorv_indexInfo_t *index = nullptr;
    if (unchanged) {
        // The primary index's keys came with the file information, so this case needs no second
        // server call.
        if (std::strncmp(text(info->primaryIndexName), master->IndexName.get(), 32) == 0) {
            unchanged = sameLayout(master, info->recordSpec, info->keyFields, info->keyFieldCount);
        } else if (const jorv_status_t st =
                       damfs::timed(jorv_GetSecondaryIndexInfo, ofd, master->IndexName.get(), &index);
                   st != JORV_OK) {
            DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, master);
            damfs::logStatus(0x06409035u, 31, master, st);
            damfs::timed(jorv_Free, info);
            INFTR_RETURN_RC(DAMFS_EILLOGIC);
        } else {
            // An index without a record description of its own is checked against the file's.
            unchanged = sameLayout(master, index->hasRecordSpec ? index->recordSpec : info->recordSpec,
                                   index->keyFields, index->keyFieldCount);
        }
    }
    // Freed after the comparison, since sameLayout reads through both descriptions. index is still
    // null for a primary index or an early mismatch.
    if (index != nullptr) damfs::timed(jorv_Free, index);
    damfs::timed(jorv_Free, info);
    *same = unchanged ? 1 : 0;
    INFTR_RETURN_RC(0);
}
