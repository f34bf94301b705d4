// The statistics writer until statistics recording is built: a record goes to the process's sink (tests set
// one) or is dropped, so that producers run to their end.
#include "inf/st/infst.h"

#include <atomic>

namespace {

std::atomic<InfST_WriteSink> sink{nullptr};

} // namespace

KOVA_EXPORT InfST_WriteSink InfST_SetWriteSink(InfST_WriteSink Sink) {
    return sink.exchange(Sink);
}

KOVA_EXPORT uint32_t InfST_Write(InfST_Record *Record) {
    KOVA_NOT_BUILT("InfST_Write");
    const InfST_WriteSink to = sink.load();
    if (Record == nullptr || to == nullptr) return 0;
    const uint32_t items = Record->ItemCount <= INFST_MAX_ITEMS ? Record->ItemCount : INFST_MAX_ITEMS;
    return to(Record, INFST_RECORD_LENGTH(items));
}
