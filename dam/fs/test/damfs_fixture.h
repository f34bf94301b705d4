// The set-up of the backend's tests: a temporary region with real region storage, this process as
// application server 101 with a task control area and an EIB, the backend started as region start starts
// it, and the structured file server client on the private cluster. Files are made with the definer under
// names of this process and dropped again; shutdown takes down every block and descriptor at the end.
#pragma once

#include "dam/fs/damfs.h"
#include "kon/co/conco_rca.h"
#include "platform/jorv/test/jorv_support.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/re/test/store_region.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/kovatest.h"
#include "test/support/pgcluster.h"
#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace damfstest {

class JorvRegion : public kovatest::ServerRegion {
  public:
    explicit JorvRegion(int32_t appSrvId = 101) : ServerRegion(appSrvId) {
        if (!started()) return;
        std::memcpy(ConCO_RCAptr->Perm.RegionInstanceName + 8, "261218050000", 12);
        DamFS_Initialise();
        jorvtest::connect();
        ok_ = true;
    }
    ~JorvRegion() {
        if (ok_) DamFS_Shutdown();
    }
    bool ok() const { return ok_; }

  private:
    bool ok_ = false;
};

// The keyed file of the read tests: a 4-byte key K (unique index PRIMARY), then 2-byte fields A (non-unique
// index BYA) and D.
inline const char *const keyedFields = R"([["K",10,4],["A",10,2],["D",10,2]])";
inline const char *const keyedIndexes = R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},
                                           {"name":"BYA","unique":false,"keys":[["A",0]]}])";

// EIBRCODE bytes 1-4.
inline std::vector<uint8_t> rcode(const EIB *eib) {
    return {eib->EIBRCODE[1], eib->EIBRCODE[2], eib->EIBRCODE[3], eib->EIBRCODE[4]};
}

// The region blocks of a storage tag that are live now.
inline size_t blocksTagged(const char *tag) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    size_t n = 0;
    while (StoRE_DoEnumSearch(tag, &cursor) != nullptr)
        ++n;
    return n;
}

// The server ids of m's ASFBlocks in chain order, and the block of one server (null without one).
inline std::vector<int32_t> serverIds(const MasterBlock *m) {
    std::vector<int32_t> ids;
    for (const ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr)
        ids.push_back(a->ServerId);
    return ids;
}
inline ASFBlock *blockOf(const MasterBlock *m, int32_t server) {
    for (ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr)
        if (a->ServerId == server) return a;
    return nullptr;
}

// Whether the server's registry still has descriptor ofd.
inline bool descriptorRow(jorv_ofd_t ofd) {
    return jorvtest::sql("SELECT count(*) FROM kova_jorv.ofds WHERE id = " + std::to_string(ofd)) == "1\n";
}

// Starts child once for each {server id, last argument} with the arguments {m's region address in hex, id,
// the sign directory, last} and waits until each has made its sign "<id>.ready"; all are killed and the
// list is empty when one does not come.
inline std::vector<pid_t> startServers(const char *child, const MasterBlock *m, const std::string &signs,
                                       const std::vector<std::pair<std::string, std::string>> &servers) {
    char address[16];
    std::snprintf(address, sizeof address, "%x", RegionWord(m));
    std::vector<pid_t> children;
    for (const auto &[id, last] : servers) {
        children.push_back(kovatest::spawnChild(child, {address, id, signs, last}));
        if (!jorvtest::waitUntil([&] { return jorvtest::exists(signs + "/" + id + ".ready"); })) {
            for (const pid_t c : children)
                kill(c, SIGKILL);
            for (const pid_t c : children)
                kovatest::waitChild(c);
            return {};
        }
    }
    return children;
}

// The body of a child server whose task is built, args as startServers passes them {MasterBlock, server id,
// sign directory, further}: it takes the first handle of the file (and a further one when further is "1"),
// gives the first back, signs and waits: for a sign "end" it ends in order, closing its descriptor; else
// until it is killed. Its exit code.
inline int endingServer(const std::vector<std::string> &args) {
    jorvtest::connect();
    auto *m = reinterpret_cast<MasterBlock *>(std::strtoul(args.at(0).c_str(), nullptr, 16));
    DamFS_Handle *h = nullptr, *further = nullptr;
    KOVATEST_CHILD_CHECK(DamFS_DupHandle(m, nullptr, &h) == QMV_OK);
    if (args.at(3) == "1") KOVATEST_CHILD_CHECK(DamFS_DupHandle(m, nullptr, &further) == QMV_OK);
    const jorv_ofd_t ofd = h->Ofd;
    DamFS_FreeHandle(h);
    const std::string signs = args.at(2);
    jorvtest::touch(signs + "/" + args.at(1) + ".ready");
    KOVATEST_CHILD_CHECK(jorvtest::waitUntil([&] { return jorvtest::exists(signs + "/end"); }, 60));
    DamFS_AppServExit();
    KOVATEST_CHILD_CHECK(!descriptorRow(ofd));
    storetest::leaveTask();
    return 0;
}

// Descriptor rows of the server's registry that this process owns.
inline std::string ownRows() {
    return jorvtest::sql("SELECT count(*) FROM kova_jorv.ofds WHERE owner_pid = " + std::to_string(getpid()));
}

// A test on one region, with the files it made dropped at its end.
struct FileTest : ::testing::Test {
    std::unique_ptr<JorvRegion> r;
    std::vector<std::string> files;
    void SetUp() override {
        r = std::make_unique<JorvRegion>();
        ASSERT_TRUE(r->ok());
    }
    void TearDown() override {
        r.reset();
        for (const std::string &f : files)
            jorvtest::drop("srv1", f);
    }
    // Makes srv1/name(tag) with the definer; "" when it refused.
    std::string file(const char *tag, int org, const std::string &fields, const std::string &indexes,
                     long long maxRrn = -1) {
        const std::string f = jorvtest::name(tag);
        files.push_back(f);
        return jorvtest::define("srv1", f, org, fields, indexes, maxRrn).empty() ? "" : f;
    }
    // Opens srv1/f through index (not recoverable, isolation 3 unless given).
    uint32_t open(const std::string &f, const char *index, MasterBlock **master, DamFS_FileInfo *info,
                  int32_t isolation = 3, int32_t empty = 0) {
        void *m = nullptr;
        const uint32_t rc = DamFS_GetHandleByName("srv1/", f.c_str(), index, 1, isolation, empty, 0, 0, 0, 0,
                                                  nullptr, &m, info);
        *master = static_cast<MasterBlock *>(m);
        return rc;
    }
};

// A test of records: a new file opened through an index, a handle of this task and records inserted
// through the handle's descriptor.
struct RecordTest : FileTest {
    std::string f;
    MasterBlock *m = nullptr;
    DamFS_Handle *h = nullptr;
    void make(const char *tag, int org, const char *fields, const char *indexes, const char *index,
              const std::vector<std::string> &records, int32_t isolation = 3, long long maxRrn = -1,
              int32_t consistency = 1) {
        f = file(tag, org, fields, indexes, maxRrn);
        ASSERT_FALSE(f.empty());
        DamFS_FileInfo info{};
        void *block = nullptr;
        ASSERT_EQ(DamFS_GetHandleByName("srv1/", f.c_str(), index, consistency, isolation, 0, 0, 0, 0, 0,
                                        nullptr, &block, &info),
                  QMV_OK);
        m = static_cast<MasterBlock *>(block);
        DamFS_TaskInit(&r->tca()->Task);
        ASSERT_EQ(DamFS_DupHandle(m, nullptr, &h), QMV_OK);
        for (std::string rec : records) {
            jorv_record_t d{JORV_FORM_WHOLE,      rec.data(), uint32_t(rec.size()),
                            uint32_t(rec.size()), 0,          nullptr};
            ASSERT_EQ(jorv_Insert(h->Ofd, &d), JORV_OK) << jorv_StatusText();
        }
    }
    // A relative file of 8-byte records (a 4-byte number, then 4 bytes of its digit) in slots 1 and 3.
    void makeRelative(const char *tag) {
        std::vector<std::string> records;
        for (const uint32_t n : {1u, 3u}) {
            std::string rec(8, char('0' + n));
            std::memcpy(rec.data(), &n, 4);
            records.push_back(rec);
        }
        make(tag, 1, R"([["N",2,4],["D",10,4]])", R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])",
             "PRIMARY", records);
    }
    // Positions the handle's descriptor before the first record of index PRIMARY.
    void first() {
        ASSERT_EQ(jorv_SelectKeyRange(h->Ofd, "PRIMARY", JORV_FROM_FIRST, nullptr, JORV_TO_LAST, nullptr, 0),
                  JORV_OK);
    }
};

// The table of srv1/f.
inline std::string tableOf(const std::string &f) {
    std::string id =
        jorvtest::sql("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" + f + "'");
    while (!id.empty() && id.back() == '\n')
        id.pop_back();
    return "kova_jorv.f" + id;
}

// The records of srv1/f whole, one a line in entry order, zero bytes as \000.
inline std::string records(const std::string &f) {
    return jorvtest::sql("SELECT encode(fixed || coalesce(var, ''::bytea), 'escape') FROM " + tableOf(f) +
                         " ORDER BY rid");
}

using kovatest::occurrences;

inline std::string text(const void *p, size_t n) {
    return std::string(static_cast<const char *>(p), n);
}

} // namespace damfstest
