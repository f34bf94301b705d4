// Test support for dumps: a dump directory in a temporary directory with the calling task's descriptor
// pointing at it, and a reader of the records a dump file holds.
#pragma once

#include "inf/du/infdu.h"
#include "inf/du/infdu_read.h"
#include "inf/du/src/infdu_int.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <vector>

namespace dumptest {

struct Record {
    uint16_t Id;
    uint32_t Address;
    std::string Data;
};

// The records of the file at path, and its size in size (when given).
inline std::vector<Record> readRecords(const std::string &path, size_t *size = nullptr) {
    std::vector<Record> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    std::string bytes;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.append(buf, n);
    std::fclose(f);
    if (size != nullptr) *size = bytes.size();
    // Every dump a test writes is also listed as kovadump lists it: to its end, with no damage found.
    if (FILE *sink = std::fopen("/dev/null", "w"); sink != nullptr) {
        const InfDU_ListResult listed =
            InfDU_ListDump(sink, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), 0);
        std::fclose(sink);
        if (listed.Why != INFDU_LIST_WHOLE && listed.Why != INFDU_LIST_NO_START)
            ADD_FAILURE() << path << ": the listing stops at offset " << listed.Stop << " (" << listed.Why
                          << ")";
    }
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint16_t head[2];
        uint32_t address;
        std::memcpy(head, bytes.data() + at, 4);
        std::memcpy(&address, bytes.data() + at + 4, 4);
        out.push_back({uint16_t(head[0] >> 4), address, bytes.substr(at + 8, head[1])});
        at += 8 + head[1] + (4 - head[1] % 4) % 4;
    }
    return out;
}

// The record ids of recs, in order.
inline std::vector<uint16_t> ids(const std::vector<Record> &recs) {
    std::vector<uint16_t> out;
    for (const Record &r : recs)
        out.push_back(r.Id);
    return out;
}

// Zeroed memory of this process below 4 GiB, where region pointers reach, for the areas a dump walks.
class LowArea {
  public:
    explicit LowArea(size_t size) : size_(size) {
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
    }
    ~LowArea() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    LowArea(const LowArea &) = delete;
    LowArea &operator=(const LowArea &) = delete;
    uint8_t *base() const { return base_; } // null when no such memory could be mapped
    template <class T> T *at(size_t offset) const { return reinterpret_cast<T *>(base_ + offset); }

  private:
    size_t size_;
    uint8_t *base_;
};

// A dump directory <tmp>/dumps with the one subdirectory a, the ring of the calling task's descriptor, and
// the dump's file once opened. The descriptor is left closed and emptied again at the end.
class DumpDir {
  public:
    DumpDir() {
        char pattern[] = "/tmp/kovatest.dumpXXXXXX";
        root_ = mkdtemp(pattern);
        mkdir((root_ + "/dumps").c_str(), 0700);
        mkdir((root_ + "/dumps/a").c_str(), 0700);
        d_ = InfDU_TaskDumpD();
        std::memcpy(static_cast<void *>(&saved_), d_, sizeof saved_);
        std::snprintf(d_->RegionDumpDir, sizeof d_->RegionDumpDir, "%s/dumps", root_.c_str());
        infdu::buildRing(d_);
        d_->DumpD = d_;
    }
    ~DumpDir() {
        InfDU_CloseDumpFile(d_);
        std::memcpy(static_cast<void *>(d_), &saved_, sizeof saved_);
        std::system(("rm -rf " + root_).c_str());
    }
    // Names and opens the dump SNAP<number>; 0 or the open's code.
    uint32_t open(uint16_t number) {
        char code[5];
        InfDU_NameDump(4, number, code);
        return InfDU_OpenDump(d_);
    }
    std::string file() const {
        char seq[8];
        std::snprintf(seq, sizeof seq, "%02u", unsigned(d_->FileSeq));
        const std::string dir = d_->CurrDir ? d_->CurrDir->DirName : "a";
        return std::string(d_->RegionDumpDir) + "/" + dir + "/" + d_->FileName + seq;
    }
    std::vector<Record> records(size_t *size = nullptr) {
        InfDU_CloseDumpFile(d_);
        return readRecords(file(), size);
    }
    InfDU_DumpD *descriptor() const { return d_; }

  private:
    std::string root_;
    InfDU_DumpD *d_;
    InfDU_DumpD saved_;
};

} // namespace dumptest
