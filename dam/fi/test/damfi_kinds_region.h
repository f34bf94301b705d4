// A started region whose file definitions lie on one of the kinds of file backend: tables of the private
// cluster (the relational backend, its units of work branches of the SQL runtime's XA definition), the same
// through the Qolm kind (a region made on it, its tables of the Qolm dictionary), the Qolm kind without the
// XA definition (each server's connection made through the libpq service QOLMINSTANCE names, its work
// ended by the task's syncpoint), or files of the
// structured file server on the same cluster (the region's default file system). A test makes its files
// through the kind, starts C programs and looks at records and locks from outside the region in the same
// shape on every kind.
#pragma once

#include "dam/fi/test/damfi_table_region.h"
#include "test/support/pgcluster.h"
#include "test/support/programregion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>
#include <vector>

namespace fctest {

enum class Kind { Relational, Structured, Qolm, QolmOnePhase };

inline std::string nameOf(Kind k) {
    return k == Kind::Relational     ? "Relational"
           : k == Kind::Qolm         ? "Qolm"
           : k == Kind::QolmOnePhase ? "QolmOnePhase"
                                     : "Structured";
}
inline std::string kindName(const testing::TestParamInfo<Kind> &info) {
    return nameOf(info.param);
}
// Whether the kind's files are tables of the relational backend (the relational and the Qolm kind).
inline bool onTables(Kind k) {
    return k != Kind::Structured;
}
// Whether the kind is the Qolm kind (tables of the Qolm dictionary's types).
inline bool qolm(Kind k) {
    return k == Kind::Qolm || k == Kind::QolmOnePhase;
}

// Bytes in lower-case hexadecimal, as the programs note them.
inline std::string hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A session of another client of the cluster that holds a table lock, from its making until release().
class TableLock : public kovatest::PgLockHolder {
  public:
    TableLock(const std::string &relation, const std::string &mode)
        : PgLockHolder("LOCK TABLE " + relation + " IN " + mode + " MODE") {}
};

class KindRegion : public kovatest::ProgramRegion {
  protected:
    Kind kind_ = Kind::Structured;

    void SetUp() override {
        if (qolm(kind_)) qolmDatabase_ = kovatest::pgDatabase();
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_DAMFI_PROGRAMS);
        model_ = defaultStanza("FD");
        if (kind_ == Kind::Relational || kind_ == Kind::Qolm)
            addStanza("XAD", dctest::stanzaWith(defaultStanza("XAD"), "KOVAPG",
                                                {{"ActivateOnStartup", "yes"},
                                                 {"SwitchLoadFile", "\"" + stage_ + "/lib/libkovasqlrt.so\""},
                                                 {"XAOpen", "\"" + kovatest::pgConnInfo() + " kova_region=" +
                                                                region_.regionName() + "\""}}));
    }
    void TearDown() override {
        ProgramRegion::TearDown();
        for (const auto &[base, id] : ids_) {
            if (onTables(kind_))
                outside("DROP TABLE IF EXISTS kova." + base + " CASCADE");
            else
                outside("SELECT kova_jorv.drop_file('srv1', '" + base + "')");
        }
        for (const std::string &f : functions_)
            outside("DROP FUNCTION IF EXISTS " + f + " CASCADE");
        if (!steps_.empty()) unlink(steps_.c_str());
        for (const std::string &f : stepFiles_)
            unlink(f.c_str());
    }

    // The name of the test's table or server file tag.
    static std::string base(const std::string &tag) { return tag + std::to_string(getpid()); }

    // The index a key file of tag is read through.
    std::string keyIndex(const std::string &tag) const {
        return onTables(kind_) ? base(tag) + "I" : "PRIMARY";
    }
    // File definition fd over the file of tag, through index (the relational kind: the table's index).
    // A file defined open is opened by region start.
    void define(const std::string &fd, const std::string &tag, const std::string &index, bool recoverable,
                bool open = false) {
        std::map<std::string, std::string> values = {
            {"ActivateOnStartup", "yes"},
            {"OpenStatus", open ? "open" : "closed"},
            {"EmptyOpt", "do_not_empty"},
            {"RecoverStatus", recoverable ? "recoverable" : "notrecoverable"},
            {"BaseName", "\"" + base(tag) + "\""},
            {"IndexName", "\"" + index + "\""}};
        if (kind_ == Kind::Structured) values["FileServer"] = "\"srv1\"";
        addStanza("FD", dctest::stanzaWith(model_, fd, values));
    }

    // The relational kind's file fd: the table of tag made by make, through its index.
    void tableFile(const std::string &fd, const std::string &tag, void (*make)(const std::string &, bool),
                   bool recoverable) {
        make(base(tag), qolm(kind_));
        if (HasFatalFailure()) return;
        ids_[base(tag)] = "";
        define(fd, tag, keyIndex(tag), recoverable);
    }
    // A key-sequenced file of 8-byte keys and 40-byte records 1 to 3 (key() and record()), defined as fd.
    void keyFile(const std::string &fd, const std::string &tag, bool recoverable = true) {
        if (onTables(kind_)) return tableFile(fd, tag, makeKeyTable, recoverable);
        serverFile(tag, 2, R"([["K",10,8],["D",10,32]])",
                   R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])");
        std::string rows;
        for (int n = 1; n <= 3; ++n)
            rows += std::string(n == 1 ? "" : ",") + "(convert_to('" + record(n) +
                    "', 'SQL_ASCII'), convert_to('" + key(n) + "', 'SQL_ASCII'))";
        ASSERT_EQ(outside("INSERT INTO " + table(tag) + " (fixed, k0) VALUES " + rows), "");
        define(fd, tag, "PRIMARY", recoverable);
    }
    // A key-sequenced file of 4-byte big-endian keys 1 to 1000, each record its key and its number in 16
    // digits, defined as fd.
    void numberFile(const std::string &fd, const std::string &tag) {
        if (onTables(kind_)) return tableFile(fd, tag, makeNumberTable, true);
        serverFile(tag, 2, R"([["K",10,4],["D",10,16]])",
                   R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]}])");
        ASSERT_EQ(
            outside("INSERT INTO " + table(tag) +
                    " (fixed, k0) SELECT int4send(g) || convert_to(lpad(g::text, 16, '0'), 'SQL_ASCII'), "
                    "int4send(g) FROM generate_series(1, 1000) g"),
            "");
        define(fd, tag, "PRIMARY", true);
    }
    // The table kinds' table of tag: byte columns (name, length), one index per entry of indexes (its
    // name's suffix, its columns, whether unique).
    void makeTable(const std::string &tag, const std::vector<std::pair<std::string, int>> &columns,
                   const std::vector<std::tuple<std::string, std::string, bool>> &indexes) {
        ASSERT_TRUE(onTables(kind_));
        std::string text = defineText(base(tag), columns, qolm(kind_));
        for (const auto &[suffix, keys, unique] : indexes)
            text += "; SELECT kova_dict.define_index('" + base(tag) + suffix + "', '" + base(tag) +
                    "', ARRAY[" + keys + "], " + (unique ? "true" : "false") + ")";
        const std::string made = outside(text);
        ASSERT_EQ(made.find("ERROR"), std::string::npos) << made;
        ids_[base(tag)] = "";
    }
    // An empty key-sequenced file of 4-byte keys, a 4-byte group and 12 bytes more, defined as fd through its
    // key and as alt through a non-unique index over the group; neither is recoverable.
    void groupFile(const std::string &fd, const std::string &alt, const std::string &tag) {
        if (onTables(kind_)) {
            makeTable(tag, {{"K", 4}, {"G", 4}, {"D", 12}}, {{"I", "'K'", true}, {"A", "'G'", false}});
            if (HasFatalFailure()) return;
            define(fd, tag, base(tag) + "I", false);
            define(alt, tag, base(tag) + "A", false);
            return;
        }
        serverFile(tag, 2, R"([["K",10,4],["G",10,4],["D",10,12]])",
                   R"([{"name":"PRIMARY","unique":true,"keys":[["K",0]]},)"
                   R"({"name":"ALT","unique":false,"keys":[["G",0]]}])");
        if (HasFatalFailure()) return;
        define(fd, tag, "PRIMARY", false);
        define(alt, tag, "ALT", false);
    }
    // An empty entry-sequenced file of 80-byte records, defined as fd; not recoverable.
    void entryFile(const std::string &fd, const std::string &tag) {
        if (onTables(kind_)) {
            makeTable(tag, {{"RBA", 4}, {"D", 80}}, {{"I", "'RBA'", true}});
            if (HasFatalFailure()) return;
            return define(fd, tag, base(tag) + "I", false);
        }
        serverFile(tag, 0, R"([["D",10,80]])", R"([{"name":"PRIMARY","unique":true,"keys":[]}])");
        if (HasFatalFailure()) return;
        define(fd, tag, "PRIMARY", false);
    }
    // An empty relative file of 16-byte records, defined as fd; not recoverable. The structured file
    // server's holds numbers up to 10.
    void relativeFile(const std::string &fd, const std::string &tag) {
        if (onTables(kind_)) {
            makeTable(tag, {{"RRN", 4}, {"D", 16}}, {{"I", "'RRN'", true}});
            if (HasFatalFailure()) return;
            return define(fd, tag, base(tag) + "I", false);
        }
        serverFile(tag, 1, R"([["N",2,4],["D",10,16]])",
                   R"([{"name":"PRIMARY","unique":true,"keys":[["N",0]]}])", 10);
        if (HasFatalFailure()) return;
        define(fd, tag, "PRIMARY", false);
    }
    // A file of the structured file server of organisation org (0 entry-sequenced, 1 relative, 2 keyed)
    // with the definer's fields and indexes.
    void serverFile(const std::string &tag, int org, const std::string &fields, const std::string &indexes,
                    long long maxRrn = -1) {
        ASSERT_EQ(kind_, Kind::Structured);
        outside("SELECT kova_jorv.drop_file('srv1', '" + base(tag) + "')");
        const std::string id =
            outside("SELECT kova_jorv.define_file('srv1', '" + base(tag) + "', " + std::to_string(org) +
                    ", '" + fields + "', '" + indexes + "', 0, " + std::to_string(maxRrn) + ")");
        ASSERT_EQ(id.find("ERROR"), std::string::npos) << id;
        ids_[base(tag)] = id;
    }
    // The table that holds the records of tag's file (of a server file a script made, as its catalogue says).
    std::string table(const std::string &tag) const {
        const auto id = ids_.find(base(tag));
        if (onTables(kind_) || id == ids_.end()) return "kova." + base(tag);
        if (!id->second.empty()) return "kova_jorv.f" + id->second;
        return "kova_jorv.f" +
               outside("SELECT id FROM kova_jorv.files WHERE server = 'srv1' AND name = '" + base(tag) + "'");
    }
    // Every insert into tag's server file fails as on a full disk.
    void fillUp(const std::string &tag) {
        onInsert(tag, "full", "RAISE EXCEPTION 'full' USING ERRCODE = '53100'");
    }
    // Every insert into tag's file draws the server's warning "<tag> written" to the session.
    void warnOn(const std::string &tag) { onInsert(tag, "warn", "RAISE WARNING '" + tag + " written'"); }
    // A trigger named fc_<name> before every insert into tag's file that runs statement.
    void onInsert(const std::string &tag, const std::string &name, const std::string &statement) {
        const std::string function = "public.fc_" + name + "_" + base(tag);
        functions_.push_back(function);
        ASSERT_EQ(outside("CREATE FUNCTION " + function + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN " +
                          statement + "; RETURN NEW; END$$; CREATE TRIGGER fc_" + name +
                          " BEFORE INSERT ON " + table(tag) + " FOR EACH ROW EXECUTE FUNCTION " + function +
                          "()"),
                  "");
    }

    // The records of tag's key file in key order, each its 8-byte key and the rest in hexadecimal, as
    // another session sees them.
    std::string rowsOutside(const std::string &tag) const {
        if (onTables(kind_)) return fctest::rowsOutside(base(tag));
        return outside(
            "SELECT string_agg(encode(substr(fixed, 1, 8), 'hex') || ':' || encode(substr(fixed, 9), "
            "'hex'), ',' ORDER BY k0) FROM " +
            table(tag));
    }
    // "1" when another session can lock the record of key k of tag's recoverable key file at once, an error
    // text while a unit of work of the region holds it.
    std::string lockOutside(const std::string &tag, const std::string &k) const {
        if (onTables(kind_)) return fctest::lockOutside(base(tag), k);
        return outside("SELECT 1 FROM " + table(tag) + " WHERE k0 = convert_to('" + k +
                       "', 'SQL_ASCII') FOR UPDATE NOWAIT");
    }
    // Record locks of tag's server file that a region process holds outside a unit of work (not recoverable).
    std::string heldOutside(const std::string &tag) const {
        return outside(
            "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 2 AND classid = " +
            ids_.at(base(tag)));
    }

    // Starts the region with program as its start-up program on the kind's file system, env added to the
    // environment of its processes and more to the start's arguments; an auto start when autoStart_ is set.
    void startOn(const std::string &program, std::vector<std::pair<std::string, std::string>> env = {},
                 std::vector<std::string> more = {}) {
        if (kind_ == Kind::Relational) {
            env.emplace_back("ORACLE_HOME", stage_);
            more.insert(more.begin(), {"FileSystemType=Oracle", "RDBMSInstance=\"kova\""});
        } else if (qolm(kind_)) {
            // The region was made on the kind: its definition names the database, which names the service
            // of a connection no XA definition makes.
            env.emplace_back("ORACLE_HOME", stage_);
            more.insert(more.begin(), "FileSystemType=Qolm");
            if (kind_ == Kind::QolmOnePhase) env.emplace_back("PGSERVICEFILE", serviceFile());
        } else {
            for (auto &e : kovatest::pgEnvironment())
                env.push_back(e);
        }
        if (autoStart_)
            autoStartWith(program, more, env);
        else
            startWith(program, more, env);
    }

    // A step of program FCXT (its line "NAME VERB FILE OPTION...", see the program) and what it must note:
    // its EIBRESP, EIBRCODE bytes 1 to 4 after a condition when given, and further notes by their name.
    // An await step of the test ("NAME await") runs check when the program gets there, then lets the
    // program go on; "NAME await KEY" waits for another program's note KEY.
    struct Step {
        Step(std::string l, uint32_t r = 0, std::string c = {}, std::map<std::string, std::string> n = {},
             std::function<void()> f = {})
            : line(std::move(l)), resp(r), rcode(std::move(c)), notes(std::move(n)), check(std::move(f)) {}
        std::string name() const { return line.substr(0, line.find(' ')); }
        bool awaits() const { return line == name() + " await"; }
        bool waits() const { return line.rfind(name() + " await", 0) == 0; }
        std::string line;
        uint32_t resp;
        std::string rcode;
        std::map<std::string, std::string> notes;
        std::function<void()> check;
    };
    // Writes steps to path, an await of the test waiting for its "t." note.
    static void writeSteps(const std::string &path, const std::vector<Step> &steps) {
        std::ofstream out(path);
        for (const Step &s : steps)
            out << s.line << (s.awaits() ? " t." + s.name() : "") << "\n";
    }
    // Runs the awaited check of every await step of the test in turn, each when its program gets there.
    void driveSteps(const std::vector<Step> &steps) {
        for (const Step &s : steps) {
            if (!s.awaits()) continue;
            ASSERT_TRUE(noted(s.name())) << s.name() << "\n" << console() << symptoms();
            if (s.check) s.check();
            note("t." + s.name() + "=1");
        }
    }
    // Waits for the note done of the steps' end, then compares every step's notes with the table; each
    // failure names its step.
    void checkSteps(const std::vector<Step> &steps, const std::string &done = "steps.done") {
        ASSERT_TRUE(noted(done)) << "the program's notes:\n"
                                 << kovatest::readFile(notes_) << console() << symptoms();
        auto n = notes();
        for (const Step &s : steps) {
            const std::string name = s.name();
            if (s.waits()) continue;
            EXPECT_EQ(n[name + ".resp"], std::to_string(s.resp)) << s.line;
            if (!s.rcode.empty()) {
                EXPECT_EQ(n[name + ".rcode"], s.rcode) << s.line;
            }
            for (const auto &[what, value] : s.notes)
                EXPECT_EQ(n[name + "." + what], value) << s.line << " (" << what << ")";
        }
    }
    // Starts the region with FCXT running steps, each awaited check run on its way, then compares every
    // step's notes with the table.
    void runSteps(const std::vector<Step> &steps, std::vector<std::pair<std::string, std::string>> env = {}) {
        steps_ = dir() + "/fcxt.steps";
        writeSteps(steps_, steps);
        env.emplace_back("KOVATEST_STEPS", steps_);
        startOn("FCXT", env);
        driveSteps(steps);
        if (HasFatalFailure()) return;
        checkSteps(steps);
    }
    // Starts the region with three servers and FCXT as its start-up program STARTing each transaction of
    // programs (FCXT under that name) once the region runs; each runs its own steps, in a server of its own
    // while they overlap. The test drives the awaits and checks each program's steps (checkSteps with
    // done "TRAN.done").
    void startServers(const std::vector<std::pair<std::string, std::vector<Step>>> &programs) {
        steps_ = dir() + "/fcxt.steps";
        std::vector<Step> starts;
        for (const auto &[tran, steps] : programs) {
            addStanza("TD", kovatest::runningTransactionStanza(tran, "FCXT"));
            writeSteps(steps_ + "." + tran, steps);
            stepFiles_.push_back(steps_ + "." + tran);
            starts.emplace_back("start" + tran + " start " + tran);
        }
        writeSteps(steps_, starts);
        startOn("FCXT", {{"KOVATEST_STEPS", steps_}}, {"MinServer=3", "MaxServer=3"});
        checkSteps(starts);
    }

    // A libpq service file (the region's own, owner-only) whose service of the database's name reaches the
    // private cluster.
    std::string serviceFile() const {
        const std::string path = dir() + "/pg_service.conf";
        std::ofstream out(path);
        out << "[" << kovatest::pgDatabase() << "]\n";
        std::istringstream words(kovatest::pgConnInfo());
        for (std::string word; words >> word;)
            out << word << "\n";
        chmod(path.c_str(), 0600);
        return path;
    }

    std::string defaultStanza(const std::string &cls) const {
        const std::string text = kovatest::readFile(dir() + "/database/" + cls + "/" + cls + ".stanza");
        const size_t at = text.find(":ml13\n");
        return text.substr(0, text.find("\n\n", at) + 2);
    }
    void note(const std::string &line) const { std::ofstream(notes_, std::ios::app) << line << "\n"; }

    bool autoStart_ = false;
    std::string model_, steps_;
    std::vector<std::string> stepFiles_;
    std::map<std::string, std::string> ids_; // base name: its server file's number ("" for a table)
    std::vector<std::string> functions_;
};

} // namespace fctest
