// Test support for statistics: while a RecordSink lives, the records producers write in this process are kept
// in it instead of going to the process's writer.
#pragma once

#include "inf/st/infst.h"

#include <vector>

namespace sttest {

class RecordSink {
  public:
    RecordSink() : saved_(InfST_SetWriteSink(keep)) { records().clear(); }
    ~RecordSink() { InfST_SetWriteSink(saved_); }
    RecordSink(const RecordSink &) = delete;
    RecordSink &operator=(const RecordSink &) = delete;
    // The records written since the sink was made, in order.
    static std::vector<InfST_Record> &records() {
        static std::vector<InfST_Record> kept;
        return kept;
    }

  private:
    static uint32_t keep(const InfST_Record *record, uint32_t) {
        records().push_back(*record);
        return 0;
    }
    InfST_WriteSink saved_;
};

} // namespace sttest
