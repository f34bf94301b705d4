// What routing's sends on a conversation share: one send through the conversation's provider, the turn a
// partner in send state gives back and the monitoring count of the bytes sent; and the terminal a use holds.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "inf/ev/infev.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "tas/ta/tasta_tca.h"

namespace comtr {

namespace {
constexpr uint32_t SEND_OPTION = 2;
// What the partner's flows are received into while this side waits for the turn: they are dropped.
constexpr uint32_t SCRATCH = 100;
} // namespace

uint32_t sendMessage(uint32_t handle, const void *data, uint32_t length, uint32_t *sub) {
    uint32_t rts = 0;
    return ComSU_SendData(handle, length, data, SEND_OPTION, &rts, sub);
}

uint32_t converseMessage(uint32_t handle, const void *data, uint32_t length, uint32_t *sub,
                         uint32_t *control) {
    ComSU_Received got;
    const uint32_t rc = ComSU_Converse(handle, length, data, SEND_OPTION, 0, nullptr, &got, sub);
    *control = got.Status;
    return rc;
}

void countSent(uint32_t length) {
    if (TCA_Task *monitored = InfEV_MonitoredTask())
        InfEV_AddCount(monitored, INFEV_COUNT_CONV_BYTES_OUT, length);
}

bool turnCame(uint32_t handle) {
    uint8_t scratch[SCRATCH];
    uint32_t status = 0, data = 0;
    for (int i = 0; i < 2; ++i) {
        uint32_t length = sizeof scratch;
        if (ComSU_ReceiveData(handle, &length, scratch, &status, &data) != QMV_OK) return false;
        if ((status & COMSU_RCV_SEND) != 0) return true;
        // A record, or the first part of one, comes before the turn.
        if (data == 0) return false;
    }
    return false;
}

RegTE_IEntry *terminalOf(const RegionAddr &use) {
    const auto *u = static_cast<const RegDC_UseControl_t *>(use.get());
    return u != nullptr ? reinterpret_cast<RegTE_IEntry *>(u->IEntry.get()) : nullptr;
}

} // namespace comtr
