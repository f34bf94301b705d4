// The data verbs of APPC conversations: a caller's data sent as logical records (each record's header and
// data one SEND_DATA through the worker pool, or two in this process), records received into a caller's
// buffer with their headers split off, and SEND_ERROR.
#include "com/sn/comsn.h"
#include "com/sn/comsn_appc.h"
#include "com/sn/comsn_setup.h"
#include "com/sn/src/comsn_int.h"

#include "sto/re/store.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum : uint32_t {
    CONTROL_NONE = 5,
    CONTROL_SEND = 6,
    CONTROL_CONFIRM = 7,
    CONTROL_CONFIRM_SEND = 8,
    CONTROL_CONFIRM_DEALLOCATE = 9,
    CONTROL_DEALLOCATED = 13,
    PARTNER_ERROR = 0x08890000u,
};

void prepare(const SupOS_SNAConv_t *conv, uint8_t *block, uint32_t length, uint16_t opcode) {
    ComSN_PrepareBlock(conv, block, length, opcode);
}

void setReceive(uint8_t *block, uint16_t max, void *to) {
    appc_set_u16(block, APPC_AT_RCV_MAX_LEN, max);
    appc_set_ptr(block, APPC_AT_RCV_DPTR, to);
}

} // namespace

KOVA_EXPORT uint32_t SupOS_SNAAPPCDoubleSend(SupOS_SNALib_t *Binding, void *Header,
                                             uint32_t HeaderBlockLength, const void *HeaderBytes,
                                             uint32_t HeaderLength, void *Data, uint32_t DataBlockLength,
                                             const void *DataBytes, uint32_t DataLength) {
    auto *h = static_cast<uint8_t *>(Header);
    auto *d = static_cast<uint8_t *>(Data);
    if (Binding->Mode != 1) {
        appc_set_u16(h, APPC_AT_SEND_DLEN, uint16_t(HeaderLength));
        appc_set_ptr(h, APPC_AT_SEND_DPTR, HeaderBytes);
        if (const uint32_t rc =
                SupOS_SNAAPPCCallWithBuffer(Binding, h, HeaderBlockLength, APPC_AT_SEND_DPTR, 0);
            rc != 0 || appc_primary(h) != 0)
            return rc;
        appc_set_u16(d, APPC_AT_SEND_DLEN, uint16_t(DataLength));
        appc_set_ptr(d, APPC_AT_SEND_DPTR, DataBytes);
        return SupOS_SNAAPPCCallWithBuffer(Binding, d, DataBlockLength, APPC_AT_SEND_DPTR, 0);
    }
    // Through the listener: header and data as one record in one block, answered into the data block.
    std::vector<uint8_t> record(HeaderLength + DataLength);
    std::memcpy(record.data(), HeaderBytes, HeaderLength);
    if (DataLength != 0) std::memcpy(record.data() + HeaderLength, DataBytes, DataLength);
    uint8_t copy[APPC_LEN_SEND_DATA];
    std::memcpy(copy, h, sizeof copy);
    appc_set_u16(copy, APPC_AT_SEND_DLEN, uint16_t(record.size()));
    appc_set_ptr(copy, APPC_AT_SEND_DPTR, record.data());
    const uint32_t rc =
        SupOS_SNAAPPCCallWithBuffer(Binding, copy, sizeof copy, APPC_AT_SEND_DPTR, uint32_t(record.size()));
    d[APPC_AT_RTS_RCVD] = copy[APPC_AT_RTS_RCVD];
    appc_set_codes(d, appc_primary(copy), appc_secondary(copy));
    return rc;
}

KOVA_EXPORT uint32_t SupOS_SNASendData(uint32_t ConvId, uint32_t DataLength, const void *Data,
                                       uint32_t Options, uint32_t *RtsReceived) {
    *RtsReceived = 0;
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, 17, conv); rc != 0) return rc;
    uint8_t header[APPC_LEN_SEND_DATA], data[APPC_LEN_SEND_DATA];
    prepare(conv, header, sizeof header, APPC_OP_SEND_DATA);
    prepare(conv, data, sizeof data, APPC_OP_SEND_DATA);
    ComSU_LL_t records;
    ComSU_LLCreate(&records);
    const uint32_t gds = Options == 2 ? COMSU_GDS_ALTDATA : COMSU_GDS_DATA;
    const auto *at = static_cast<const uint8_t *>(Data);
    uint32_t left = DataLength, rc = 0;
    do { // at least once: an empty send still sends a record's header
        uint8_t bytes[4];
        uint16_t headerLength = 0, part = 0;
        rc = ComSU_LLBuild(&records, gds, bytes, uint16_t(std::min<uint32_t>(left, 0xFFFF)), &headerLength,
                           &part);
        if (rc != 0) break;
        if (part != 0) {
            rc = SupOS_SNAAPPCDoubleSend(&conv->Binding, header, sizeof header, bytes, headerLength, data,
                                         sizeof data, at, part);
        } else {
            appc_set_u16(header, APPC_AT_SEND_DLEN, headerLength);
            appc_set_ptr(header, APPC_AT_SEND_DPTR, bytes);
            rc = SupOS_SNAAPPCCallWithBuffer(&conv->Binding, header, sizeof header, APPC_AT_SEND_DPTR,
                                             headerLength);
        }
        if (header[APPC_AT_RTS_RCVD] == 1 || data[APPC_AT_RTS_RCVD] == 1) conv->RTSPending = 1;
        at += part;
        left -= part;
    } while (rc == 0 && left > 0);
    ComSU_LLDestroy(&records);
    ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_SEND_DATA, rc);
    if (rc == 0) {
        *RtsReceived = conv->RTSPending;
        conv->RTSPending = 0;
    }
    return rc;
}

KOVA_EXPORT uint32_t SupOS_SNASetWhatCtlRec(uint32_t WhatReceived, uint32_t *Control, uint32_t RC) {
    if (RC == COMDL_DEALLOCATED_NORMAL) {
        if (WhatReceived == 0) {
            *Control = CONTROL_NONE;
            return RC;
        }
        if (WhatReceived == 0x0200) {
            *Control = CONTROL_DEALLOCATED;
            return 0;
        }
        return COMDL_PROVIDER_FAILED;
    }
    if (RC != 0) {
        *Control = CONTROL_NONE;
        return RC;
    }
    switch (WhatReceived) {
    case 0x0100:
    case 0x0200:
    case 0x0400:
    case 0x0800:
    case 0x1000:
        *Control = CONTROL_NONE;
        return 0;
    default:
        break;
    }
    // A control indication, alone or after data (the data part is one of 0x0100, 0x0200, 0x0800).
    const uint32_t data = WhatReceived & 0xFF00, control = WhatReceived & 0x00FF;
    if ((data == 0 || data == 0x0100 || data == 0x0200 || data == 0x0800) && control >= 1 && control <= 4) {
        *Control = CONTROL_SEND + (control - 1);
        return 0;
    }
    return COMDL_PROVIDER_FAILED;
}

KOVA_EXPORT uint32_t SupOS_SNAAPPCDoubleReceive(SupOS_SNALib_t *Binding, void *Header,
                                                uint32_t HeaderBlockLength, void *HeaderBuffer,
                                                uint32_t HeaderLength, void *Data, uint32_t DataBlockLength,
                                                void *DataBuffer, uint32_t DataLength, uint32_t *Which) {
    auto *h = static_cast<uint8_t *>(Header);
    auto *d = static_cast<uint8_t *>(Data);
    *Which = 1;
    if (Binding->Mode != 1) {
        setReceive(h, uint16_t(HeaderLength), HeaderBuffer);
        const uint32_t rc = SupOS_SNAAPPCCallWithBuffer(Binding, h, HeaderBlockLength, APPC_AT_RCV_DPTR, 0);
        if (rc != 0 || appc_u16(h, APPC_AT_RCV_WHAT) != 0x0400) return rc;
        *Which = 2;
        setReceive(d, uint16_t(DataLength), DataBuffer);
        return SupOS_SNAAPPCCallWithBuffer(Binding, d, DataBlockLength, APPC_AT_RCV_DPTR, 0);
    }
    // Through the listener: one RECEIVE for both, split at the header's length.
    const uint32_t room = HeaderLength + DataLength;
    std::vector<uint8_t> both(room);
    uint8_t copy[APPC_LEN_RECEIVE];
    std::memcpy(copy, h, sizeof copy);
    setReceive(copy, uint16_t(room), both.data());
    const uint32_t rc = SupOS_SNAAPPCCallWithBuffer(Binding, copy, sizeof copy, APPC_AT_RCV_DPTR, room);
    const uint16_t primary = appc_primary(copy);
    const uint32_t got = std::min<uint32_t>(appc_u16(copy, APPC_AT_RCV_DLEN), room);
    auto answer = [&](uint8_t *to, uint32_t length, const uint8_t *from, void *buffer) {
        if (length != 0) std::memcpy(buffer, from, length);
        appc_set_u16(to, APPC_AT_RCV_WHAT, appc_u16(copy, APPC_AT_RCV_WHAT));
        appc_set_u16(to, APPC_AT_RCV_DLEN, uint16_t(length));
        to[APPC_AT_RCV_RTS] = copy[APPC_AT_RCV_RTS];
        appc_set_codes(to, primary, appc_secondary(copy));
    };
    if (rc != 0) return rc;
    if ((primary == 0 || primary == 0x0900) && got > HeaderLength) {
        std::memcpy(HeaderBuffer, both.data(), HeaderLength);
        appc_set_u16(h, APPC_AT_RCV_WHAT, 0x0200);
        appc_set_u16(h, APPC_AT_RCV_DLEN, uint16_t(HeaderLength));
        appc_set_codes(h, 0, 0);
        answer(d, got - HeaderLength, both.data() + HeaderLength, DataBuffer);
        *Which = 2;
        return primary != 0
                   ? SupOS_SNAToComDL(SupOS_SNAVerbString(appc_opcode(d)), primary, appc_secondary(d))
                   : 0;
    }
    answer(h, primary == 0 || primary == 0x0900 ? got : 0, both.data(), HeaderBuffer);
    return primary != 0 ? SupOS_SNAToComDL(SupOS_SNAVerbString(appc_opcode(h)), primary, appc_secondary(h))
                        : 0;
}

KOVA_EXPORT uint32_t SupOS_SNAReceive(uint32_t ConvId, uint32_t MaxLength, uint32_t Kind, void *Buffer,
                                      uint32_t *DataLength, uint32_t *RtsReceived, uint32_t *DataStatus,
                                      uint32_t *Control) {
    *DataLength = 0;
    *RtsReceived = 0;
    *DataStatus = COMSU_LL_NO_DATA;
    *Control = CONTROL_NONE;
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, 18, conv); rc != 0) return rc;
    const uint16_t opcode = Kind == 4 ? APPC_OP_RECEIVE_IMMEDIATE : APPC_OP_RECEIVE_AND_WAIT;
    uint8_t h[APPC_LEN_RECEIVE], d[APPC_LEN_RECEIVE], header[4] = {};
    auto blocks = [&](uint16_t op) {
        for (uint8_t *b : {h, d}) {
            prepare(conv, b, APPC_LEN_RECEIVE, op);
            b[APPC_AT_RCV_STATUS] = 1;
            b[APPC_AT_RCV_FILL] = 1;
        }
    };
    blocks(opcode);
    auto *out = static_cast<uint8_t *>(Buffer);
    ComSU_LL_t &records = conv->Records;
    uint32_t rc = 0, control = CONTROL_NONE, status = COMSU_LL_NO_DATA, length = 0, partial = 0;
    bool partialPass = false;
    while (control == CONTROL_NONE) {
        const uint32_t due = ComSU_LLRecvLength(&records);
        const uint32_t needed = due > partial ? due - partial : 0;
        const uint32_t room = std::min<uint32_t>(MaxLength - length, ComSU_LLMaxDataLength(&records));
        uint32_t outcome = status, headerGot = 0;
        if (due == 0) {
            setReceive(d, uint16_t(room), out + length);
            rc = SupOS_SNAAPPCCallWithBuffer(&conv->Binding, d, sizeof d, APPC_AT_RCV_DPTR, room);
            rc = SupOS_SNASetWhatCtlRec(appc_u16(d, APPC_AT_RCV_WHAT), &control, rc);
            if (rc == 0 && appc_u16(d, APPC_AT_RCV_DLEN) != 0) {
                length += appc_u16(d, APPC_AT_RCV_DLEN);
                rc = ComSU_LLDataRead(&records, appc_u16(d, APPC_AT_RCV_DLEN), &outcome);
            }
            if (d[APPC_AT_RCV_RTS] == 1) conv->RTSPending = 1;
        } else if (room > 0) {
            uint32_t which = 1;
            rc = SupOS_SNAAPPCDoubleReceive(&conv->Binding, h, sizeof h, header, needed, d, sizeof d,
                                            out + length, room, &which);
            rc = SupOS_SNASetWhatCtlRec(appc_u16(which == 1 ? h : d, APPC_AT_RCV_WHAT), &control, rc);
            headerGot = appc_u16(h, APPC_AT_RCV_DLEN);
            const uint32_t dataGot = which == 2 ? appc_u16(d, APPC_AT_RCV_DLEN) : 0;
            if (rc == 0 && headerGot + dataGot != 0) {
                rc = ComSU_LLRead(&records, header, uint16_t(headerGot), uint16_t(dataGot), &outcome);
                length += dataGot;
            }
            if (h[APPC_AT_RCV_RTS] == 1 || (which == 2 && d[APPC_AT_RCV_RTS] == 1)) conv->RTSPending = 1;
        } else {
            setReceive(h, uint16_t(needed), header);
            rc = SupOS_SNAAPPCCallWithBuffer(&conv->Binding, h, sizeof h, APPC_AT_RCV_DPTR, needed);
            rc = SupOS_SNASetWhatCtlRec(appc_u16(h, APPC_AT_RCV_WHAT), &control, rc);
            headerGot = appc_u16(h, APPC_AT_RCV_DLEN);
            if (rc == 0 && headerGot != 0)
                rc = ComSU_LLRead(&records, header, uint16_t(headerGot), 0, &outcome);
            if (h[APPC_AT_RCV_RTS] == 1) conv->RTSPending = 1;
        }
        status = outcome;
        // A header that came in part: the next pass waits for the rest of it.
        if (rc == 0 && status == COMSU_LL_DATA_INCOMPLETE && records.HeaderReceived != 0 &&
            headerGot < needed && !partialPass && control == CONTROL_NONE) {
            partial = records.HeaderReceived;
            partialPass = true;
            blocks(APPC_OP_RECEIVE_AND_WAIT);
            continue;
        }
        if (partialPass && partial + headerGot >= due) break;
        const bool more = rc == 0 && status == COMSU_LL_DATA_INCOMPLETE && length < MaxLength;
        if (!more) break;
        partial = 0;
        partialPass = false;
    }
    if (length == 0 && control != CONTROL_NONE) status = COMSU_LL_NO_DATA;
    if (rc != 0 && rc != COMDL_DEALLOCATED_NORMAL) {
        length = 0;
        status = COMSU_LL_NO_DATA;
        control = CONTROL_NONE;
    } else {
        *RtsReceived = conv->RTSPending;
        conv->RTSPending = 0;
    }
    *DataLength = length;
    *DataStatus = status;
    *Control = control;
    const uint32_t state = ComSU_SMSetRecvState(&conv->StateMachine, COMSU_VERB_RECEIVE, control, rc);
    if (state != COMSU_SM_RECEIVE || rc == PARTNER_ERROR) ComSU_LLReset(&records);
    return rc;
}

KOVA_EXPORT uint32_t SupOS_SNASendError(uint32_t ConvId, uint32_t LogLength, const void *LogData,
                                        uint32_t Options, uint32_t *RtsReceived) {
    *RtsReceived = 0;
    SupOS_SNAConv_t *conv = nullptr;
    if (const uint32_t rc = ComSN_Usable(ConvId, 19, conv); rc != 0) return rc;
    uint32_t rc = 0;
    if (LogLength != 0 || LogData != nullptr) {
        rc = COMDL_INVALID_PARAMETER; // log data is not carried
    } else {
        uint8_t block[APPC_LEN_SEND_ERROR];
        prepare(conv, block, sizeof block, APPC_OP_SEND_ERROR);
        block[APPC_AT_SEND_ERR_TYPE] = (Options & 2) != 0 ? 1 : 0;
        block[APPC_AT_SEND_ERR_DIR] = (Options & 8) != 0 ? 1 : 0;
        rc = SupOS_SNAAPPCCall(&conv->Binding, block, sizeof block);
        *RtsReceived = block[APPC_AT_RTS_RCVD] == 1 || conv->RTSPending == 1 ? 1 : 0;
        conv->RTSPending = 0;
        if (rc != COMDL_STATE_CHECK && rc != COMDL_INVALID_PARAMETER) ComSU_LLReset(&conv->Records);
    }
    ComSU_SMSetState(&conv->StateMachine, COMSU_VERB_SEND_ERROR, rc);
    return rc;
}
