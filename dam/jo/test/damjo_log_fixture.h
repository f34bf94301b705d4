// The log-file manager tests' fixture: a fresh log directory in a process outside a region (the manager's
// process-memory form), with helpers that write records, read the files' raw bytes and list a log.
#pragma once

#include "dam/jo/damjo_log.h"
#include "dam/jo/src/damjo_logint.h"
#include "test/support/kovatest.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace damjologtest {

// The log manager in a process that has not started it: a fresh start on directory.
inline uint32_t startManager(const std::string &directory, bool cold = true, bool readOnly = false) {
    damjo_log::resetProcessArea();
    return DamJO_LogInit(cold ? 1 : 0, readOnly ? 1 : 0, directory.c_str());
}

inline uint32_t writeRecord(DamJO_LogHandle log, const std::string &data, uint32_t mode = DAMJO_LOG_BUFFER,
                            DamJO_LSN *lsn = nullptr, uint32_t type = 7) {
    const void *buffers[1] = {data.data()};
    const uint32_t lengths[1] = {uint32_t(data.size())};
    DamJO_LSN ignored;
    return DamJO_WriteLog(log, 1, buffers, lengths, type, 0, mode, lsn != nullptr ? lsn : &ignored);
}

inline std::string fileBytes(const std::string &path, size_t at, size_t length) {
    std::string out(length, '\0');
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    const ssize_t n = pread(fd, out.data(), length, off_t(at));
    close(fd);
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

inline DamJO_ControlRecord controlOnDisk(const std::string &path) {
    DamJO_ControlRecord c{};
    const std::string bytes = fileBytes(path, 0, sizeof c);
    if (bytes.size() == sizeof c) std::memcpy(&c, bytes.data(), sizeof c);
    return c;
}

inline DamJO_RecordHeader headerOnDisk(const std::string &path, uint32_t offset) {
    DamJO_RecordHeader h{};
    const std::string bytes = fileBytes(path, offset, sizeof h);
    if (bytes.size() == sizeof h) std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Writes bytes at offset of the file at path, as damage does.
inline bool patchFile(const std::string &path, size_t offset, const void *bytes, size_t length) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = pwrite(fd, bytes, length, off_t(offset)) == ssize_t(length);
    close(fd);
    return written;
}

inline bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline off_t fileSize(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// One record a cursor returned.
struct Read {
    DamJO_LSN lsn;
    uint32_t type;
    std::string data;
};
// Every record of a cursor from start to end, and its final status (21 at the end); with a limit, at most
// that many records (status 0 when the limit ended the walk).
inline std::vector<Read> readAll(DamJO_LogHandle log, DamJO_LSN start, DamJO_LSN end, uint32_t *status,
                                 size_t limit = SIZE_MAX) {
    std::vector<Read> out;
    DamJO_LogCursor *c = nullptr;
    *status = DamJO_LogOpenCursor(log, start, end, &c);
    if (*status != 0) return out;
    std::vector<char> buffer(DAMJO_EXTENT_SIZE);
    while (out.size() < limit) {
        uint32_t length = 0, type = 0;
        DamJO_LSN lsn{};
        *status = DamJO_LogReadCursor(c, buffer.data(), uint32_t(buffer.size()), &length, &type, &lsn);
        if (*status != 0) break;
        out.push_back({lsn, type, std::string(buffer.data(), length)});
    }
    DamJO_LogCloseCursor(c);
    return out;
}

// A temporary log directory, removed with what it holds.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kova-damjo-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(startManager(dir_), 0u);
    }
    void TearDown() override {
        damjo_log::gAfterWrite = nullptr;
        damjo_log::resetProcessArea();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string control(const std::string &name = "L") const { return dir_ + "/" + name + ".control"; }
    std::string extent(uint32_t n, const std::string &name = "L") const {
        char number[16];
        std::snprintf(number, sizeof number, "%08X", n);
        return dir_ + "/" + name + ".extent." + number;
    }
    DamJO_LogHandle open(const std::string &name = "L", int32_t *created = nullptr) {
        int32_t made = 0;
        DamJO_LogHandle log = nullptr;
        const uint32_t rc = DamJO_LogOpen(name.c_str(), nullptr, created != nullptr ? created : &made, &log);
        EXPECT_EQ(rc, 0u) << DamJO_LogStatusToString(rc);
        return log;
    }
    std::string dir_;
};

} // namespace damjologtest
