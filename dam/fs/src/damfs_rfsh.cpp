// A handle whose descriptor or server was lost: marked by the operation that met the loss, opened anew
// and checked by the next operation on it. A lost server is reported once per file until a handle of the
// file is refreshed again.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

// Only marks the handle; opening anew is left to the next operation. Any status other than the two
// losses ends the task.
void DamFS_InvalidateHandle(DamFS_Handle *handle, jorv_status_t status) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x, %#x)", RegionWord(handle), status);
    if (status != JORV_COMMUNICATION_ERROR && status != JORV_OFD_INVALID)
        SUPER_ABEND_TASK("Ret == JORV_COMMUNICATION_ERROR || Ret == JORV_OFD_INVALID", DAMFS_COMPONENT, 60,
                         "Return code must be JORV_COMMUNICATION_ERROR, or JORV_OFD_INVALID, not %d",
                         int32_t(status));
    MasterBlock *m = damfs::masterOf(handle);
    // This also ends a hold for update, since the state no longer reads READUPDATE.
    handle->State = DAMFS_STATE_NOTUSED;
    handle->RefreshReason = status == JORV_COMMUNICATION_ERROR ? DAMFS_REFRESH_SERVER : DAMFS_REFRESH_OFD;
    if (status == JORV_COMMUNICATION_ERROR) {
        // If three handles of a file lose the server, QMV025050E appears once and QMV025052E three
        // times.
        if (m->ServerLossArmed != 0) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV025050E, 61, m->FileServer.get());
            m->ServerLossArmed = 0;
        }
        SupER_Log(SUPER_CSMT, kova::msg::QMV025052E, 62, m->FileServer.get(), m->BaseName.get());
    }
    INFTR_EXIT_VOID();
}

// Works on a local descriptor and changes the handle only after every check has passed. A failed
// refresh therefore leaves RefreshReason set.
uint32_t DamFS_RefreshHandle(DamFS_Handle *handle) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(%#x)", RegionWord(handle));
    MasterBlock *m = damfs::masterOf(handle);
    // The access of the file's own open: a refresh never widens what the definition allows.
    const jorv_openOptions_t options = damfs::openOptions(m);
    const int32_t timeout = damfs::lockTimeout();
    jorv_ofd_t ofd = 0;
    jorv_status_t st = damfs::timed(jorv_OpenFile, m->ServerFileName.get(), &options, timeout, &ofd);
    if (st != JORV_OK) {
        // A server that is still away was already reported when the handle was marked, so it is
        // not logged here. Both cases answer DAMFS_ENOSERVER.
        if (st != JORV_COMMUNICATION_ERROR) damfs::logStatus(0x0642B17Du, 63, m, st);
        INFTR_RETURN_RC(DAMFS_ENOSERVER);
    }
    // The new descriptor carries nothing over from the lost one, so error isolation and label are
    // set as at the first open.
    if (m->ErrorIsolation == 0 && m->Consistency == 0) damfs::timed(jorv_SetOfdErrorIsolation, ofd, 0);
    char label[JORV_MAX_LABEL_SIZE];
    damfs::regionLabel(label);
    if (const jorv_status_t ls = damfs::timed(jorv_SetOfdLabel, ofd, label); ls != JORV_OK)
        damfs::logStatus(0x06430192u, 64, m, ls);
    uint32_t same = 0;
    // The name may now lead to a different file, while the MasterBlock still describes the old
    // one; both the check and its same flag must agree.
    bool ok = DamFS_CheckFileInfo(m, ofd, &same) == 0 && same != 0;
    if (ok) {
        st = damfs::timed(jorv_SelectKeyRange, ofd, m->IndexName.get(), JORV_FROM_FIRST, nullptr,
                          JORV_TO_LAST, nullptr, 0);
        // A status that maps to 0 counts as success.
        ok = st == JORV_OK || DamFS_InternalMapErrors(st, damfs::task(), __func__, __LINE__, m) == 0;
    }
    if (!ok) {
        damfs::logStatus(0x06401005u, 65, m, st);
        damfs::closeAfterFailure(m, ofd, 66);
        INFTR_RETURN_RC(DAMFS_EILLOGIC);
    }
    handle->Ofd = ofd;
    if (handle->RefreshReason == DAMFS_REFRESH_SERVER) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025051I, 67, m->FileServer.get(), m->BaseName.get());
        // Armed again only after a server loss; a lost descriptor never disarmed it.
        if (m->ServerLossArmed == 0) m->ServerLossArmed = 1;
    } else {
        SupER_Log(SUPER_CSMT, kova::msg::QMV025096I, 68, m->FileServer.get(), m->BaseName.get(),
                  m->IndexName.get());
    }
    handle->RefreshReason = DAMFS_REFRESH_NONE;
    INFTR_RETURN_RC(0);
}
