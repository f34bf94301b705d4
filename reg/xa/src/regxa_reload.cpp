// The XA definitions at an auto start: the store's start-up installed them from the permanent file (mode 6);
// the recovery manager then keeps them and rewrites the XA recovery image from them, or, at an emergency
// restart, replaces them by the definitions of that image, which the previous run's work was done with. It
// runs before any application server of the new run has loaded the products, so no use blocks the deletes.
#include "reg/xa/regxa.h"

#include "inf/tr/inftr.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

constexpr uint16_t COMPONENT = 80;

} // namespace

KOVA_EXPORT uint32_t RegXA_DeleteAllRunTime(void) {
    INFTR_ENTRY(COMPONENT, "()");
    uint32_t rc = RegXA_StartBrowseRun();
    bool deleteFailed = false;
    if (rc == QMV_OK) {
        char key[REGDC_KEY_MAX + 1];
        RegXA_IEntry entry;
        // The browse finds the next entry by key, so deleting the one just returned does not disturb it.
        while ((rc = RegXA_NextBrowseRun(key, &entry)) == QMV_OK) {
            if ((rc = RegXA_DeleteRun(key)) != QMV_OK) {
                deleteFailed = true;
                break;
            }
        }
    }
    if (rc == REGXA_WEND_BROWSE) rc = QMV_OK;
    const uint32_t endRc = RegXA_EndBrowseRun();
    if (endRc != QMV_OK && !deleteFailed) rc = endRc;
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}

KOVA_EXPORT uint32_t RegXA_DeleyedLoad(int32_t Mode) {
    INFTR_ENTRY(COMPONENT, "()");
    uint32_t rc = QMV_OK;
    if (Mode == REGDC_INSTMODE_AUTO) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV080086I, 8046);
        rc = RegXA_DeleteAllRunTime();
        if (rc == QMV_OK) {
            SelectCriteria criteria = {nullptr, 0, 0, 0};
            rc = RegXA_Install(REGDC_INSTMODE_AUTO, &criteria);
        }
    } else {
        RegXA_IEntry entry;
        rc = RegDC_InitClassAutoStanza(REGDC_CLASS_XA, &entry, RegDC_ConvTabOf(REGDC_CLASS_XA));
    }
    INFTR_EXIT_VALUE(rc, 0);
    return rc;
}
