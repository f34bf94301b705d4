// What the trace file tests share: a temporary trace directory that is removed with every file in it, the
// records of a trace file as they lie after its 16-byte header, and records of a chosen size.
#pragma once

#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_file_int.h"
#include "inf/tr/test/inftr_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tracetest {

class TempDir {
  public:
    TempDir() {
        char name[] = "/tmp/inftrfiles.XXXXXX";
        path_ = mkdtemp(name) != nullptr ? name : "";
    }
    ~TempDir() {
        if (DIR *d = opendir(path_.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.' || (e->d_name[1] != 0 && e->d_name[1] != '.'))
                    unlink((path_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path_.c_str());
    }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

inline std::vector<uint8_t> fileBytes(const std::string &path) {
    std::vector<uint8_t> bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    uint8_t buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    close(fd);
    return bytes;
}

// The sequence numbers of the records after the header, in file order.
inline std::vector<uint32_t> fileSequences(const std::vector<uint8_t> &bytes) {
    std::vector<uint32_t> sequences;
    for (size_t at = sizeof(InfTR_FileHeader); at + INFTR_HEADER_SIZE <= bytes.size();) {
        InfTR_TraceHeader h;
        std::memcpy(&h, bytes.data() + at, sizeof h);
        if (h.Magic != INFTR_RECORD_MAGIC) break;
        sequences.push_back(h.Sequence);
        at += INFTR_HEADER_SIZE + h.DataLength;
    }
    return sequences;
}

// An event record of total bytes (a multiple of 4, at least 60) from the calling thread.
inline void eventOfSize(uint32_t bytes) {
    static const uint8_t data[INFTR_MAXSIZE_DATA] = {};
    InfTR_TraceEvent(kComponent, 1, bytes - INFTR_HEADER_SIZE - 4, data);
}

// A user file state as a process starts with it.
inline void resetUserFile(InfTR_TraceFile &f) {
    if (f.FileDescriptor >= 0) close(f.FileDescriptor);
    f.FileDescriptor = -1;
    f.FileStatus = INFTR_FILESTATUS_UNINIT;
    f.RecordCount = 0;
    f.FilePosition = 0;
    f.FileName[0] = 0;
}

inline std::string expectedHeader() {
    return std::string("TRTEST  inftrtes"); // region and the program's first 8 characters, blank-padded
}

} // namespace tracetest
