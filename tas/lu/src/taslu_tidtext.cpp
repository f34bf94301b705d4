// The text form of a Tid: ProcessId as at least 10 decimal digits, "!", TranTid as at least 8 lower-case
// hexadecimal digits. Kept per thread, because toolkit threads convert tids too.
#include "tas/lu/src/taslu_int.h"

#include <cstdio>

// Made by hand, as "%10.10d!%8.8x" would: a monitored task's every unit of work puts it into its record.
const char *TasLU_TidToString(const Tid *tid) {
    thread_local char text[24];
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x10, "NULL Tid parameter to TasLU_TidToString");
    const int32_t process = int32_t(tid->ProcessId);
    char *at = text;
    if (process < 0) *at++ = '-';
    uint32_t decimal = process < 0 ? 0u - uint32_t(process) : uint32_t(process);
    for (int i = 9; i >= 0; --i, decimal /= 10)
        at[i] = char('0' + decimal % 10);
    at += 10;
    *at++ = '!';
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i)
        at[i] = kHex[(tid->TranTid >> (28 - 4 * i)) & 0xF];
    at[8] = '\0';
    return text;
}

uint32_t TasLU_StringToTid(const char *text, Tid *tid) {
    if (text == nullptr)
        SUPER_ABEND_TASK("(String != NULL)", KOVA_COMP_LU, 0x11,
                         "NULL String parameter to TasLU_StringToTid");
    if (tid == nullptr)
        SUPER_ABEND_TASK("(Tid != NULL)", KOVA_COMP_LU, 0x12, "NULL Tid parameter to TasLU_StringToTid");
    int32_t processId = 0;
    char separator = 0;
    unsigned int tranTid = 0;
    if (std::sscanf(text, "%11d%c%8x", &processId, &separator, &tranTid) != 3 || separator != '!')
        return TASLU_RC_BAD_TID_TEXT;
    tid->ProcessId = uint32_t(processId);
    tid->TranTid = tranTid;
    return 0;
}
