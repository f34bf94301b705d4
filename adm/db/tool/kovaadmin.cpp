// kovaadmin: makes, indexes, grants and drops the tables of a region's files and queues in its database, on
// liboraadmin. The password comes from a file of the user's own that no one else may read, or from libpq's
// environment; never from the command line.
#include "adm/db/admdb.h"
#include "libcommon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovaadmin [-u USER] [-P PASSWORDFILE] [-o MESSAGEFILE] COMMAND ARGUMENTS\n"
    "  create-file TABLE COLUMN:TYPE:LENGTH...     table KOVA.TABLE with its columns in order\n"
    "                                              (TYPE CHAR, RAW, LONG or \"LONG RAW\")\n"
    "  create-index TABLE INDEX COLUMN[,COLUMN...] [unique]   index KOVA.INDEX on the table\n"
    "  drop-file TABLE                             drops the table (%R, %V and %H in its name expanded)\n"
    "  grant GRANTEE catalogue|dba|TABLE           reading the dictionary, the role kova_dba, or select,\n"
    "                                              insert, update and delete on table KOVA.TABLE\n"
    "  queue-table tsq|tdq|lq TABLE [TABLESPACE]   a temporary-storage, transient-data or local-queue table\n"
    "                                              and its unique index KOVA.DXTABLE\n"
    "Connects to the database ORACLE_SID names, on the host and port of the libpq environment, as USER\n"
    "(default: libpq's PGUSER or the login name). The password is the first line of PASSWORDFILE, which "
    "must\n"
    "be this user's own and closed to group and others (mode 0600); without -P libpq's environment answers\n"
    "(PGPASSFILE, ~/.pgpass). Messages go to MESSAGEFILE, else to standard error. An existing file table or\n"
    "index is left as it is. Exit codes: 0 done, 1 the database refused or the connection failed, 2 usage\n"
    "error.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The password file's first line; false when the file is not this user's own or others may read it.
bool readPassword(const char *path, std::string *out) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0) {
        if (fd >= 0) close(fd);
        std::fprintf(stderr, "kovaadmin: the password file %s must be a file of this user's, mode 0600\n",
                     path);
        return false;
    }
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) return false;
    out->assign(buffer, size_t(n));
    explicit_bzero(buffer, sizeof buffer);
    const size_t end = out->find_first_of("\r\n");
    if (end != std::string::npos) out->resize(end);
    return true;
}

// "NAME:TYPE:LENGTH" into a column; the names stay in the argument.
bool column(char *arg, AdmDB_ColumnDef *out) {
    char *type = std::strchr(arg, ':');
    char *length = type != nullptr ? std::strrchr(type + 1, ':') : nullptr;
    if (length == nullptr) return false;
    *type++ = '\0';
    *length++ = '\0';
    char *end = nullptr;
    const long n = std::strtol(length, &end, 10);
    if (*arg == '\0' || *length == '\0' || *end != '\0' || n < 0 || n > 0x7FFFFFFF) return false;
    *out = AdmDB_ColumnDef{arg, type, int32_t(n)};
    return true;
}

// The connection, made once the command line is known to be good.
struct Session {
    const char *user = "";
    std::string password;
    const char *destination = "";
    bool connected = false;
    bool open() {
        const char *sid = std::getenv("ORACLE_SID");
        connected =
            AdmDB_ConnectDB("kovaadmin", sid != nullptr ? sid : "", user, password.c_str(), destination) == 0;
        if (!password.empty()) explicit_bzero(password.data(), password.size());
        return connected;
    }
};

int command(int argc, char **argv, Session &session) {
    const char *destination = session.destination;
    const std::string cmd = argv[0];
    const int n = argc - 1;
    char **a = argv + 1;
    if (cmd == "create-file" && n >= 2) {
        std::vector<AdmDB_ColumnDef> columns(static_cast<size_t>(n));
        for (int i = 1; i < n; ++i)
            if (!column(a[i], &columns[size_t(i - 1)])) return usage();
        columns.back() = AdmDB_ColumnDef{"", "", 0};
        if (!session.open()) return 1;
        return AdmDB_CreateFile("kovaadmin", session.user, nullptr, a[0], columns.data()) == 0 ? 0 : 1;
    }
    if (cmd == "create-index" && (n == 3 || (n == 4 && std::strcmp(a[3], "unique") == 0))) {
        if (!session.open()) return 1;
        return AdmDB_CreateIndex("kovaadmin", session.user, nullptr, a[0], a[1], a[2], 0, n == 4 ? 1 : 0) == 0
                   ? 0
                   : 1;
    }
    if (cmd == "drop-file" && n == 1) {
        if (!session.open()) return 1;
        return AdmDB_DeleteFile(a[0]) == 0 ? 0 : 1;
    }
    if (cmd == "grant" && n == 2) {
        const std::string what = a[1];
        if (!session.open()) return 1;
        if (what == "catalogue") return AdmDB_GrantAccess(a[0], 1, 0, nullptr, destination) == 0 ? 0 : 1;
        if (what == "dba") return AdmDB_GrantAccess(a[0], 0, 0, nullptr, destination) == 0 ? 0 : 1;
        return AdmDB_GrantAccess(a[0], 1, 1, a[1], destination) == 0 ? 0 : 1;
    }
    if (cmd == "queue-table" && (n == 2 || n == 3)) {
        const AdmDB_QueueTable table{a[1], n == 3 ? a[2] : nullptr};
        const std::string kind = a[0];
        if ((kind == "tsq" || kind == "tdq" || kind == "lq") && !session.open()) return 1;
        if (kind == "tsq") return AdmDB_ConfigTSQ(&table, destination, 0) == 0 ? 0 : 1;
        if (kind == "tdq") return AdmDB_ConfigTDQ(&table, destination, 0) == 0 ? 0 : 1;
        if (kind == "lq") return AdmDB_ConfigLQ(&table, destination, 0) == 0 ? 0 : 1;
    }
    return usage();
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    InfTR_SInit(argv[0], "");
    Session session;
    const char *passwordFile = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i += 2) {
        if (std::strcmp(argv[i], "-u") != 0 && std::strcmp(argv[i], "-P") != 0 &&
            std::strcmp(argv[i], "-o") != 0) {
            std::fprintf(stderr, "kovaadmin: unknown option %.64s\n", argv[i]);
            return usage();
        }
        if (i + 1 >= argc) return usage();
        if (std::strcmp(argv[i], "-u") == 0)
            session.user = argv[i + 1];
        else if (std::strcmp(argv[i], "-P") == 0)
            passwordFile = argv[i + 1];
        else if (std::strcmp(argv[i], "-o") == 0)
            session.destination = argv[i + 1];
        else
            return usage();
    }
    if (i >= argc) return usage();
    if (passwordFile != nullptr && !readPassword(passwordFile, &session.password)) return 1;
    const int rc = command(argc - i, argv + i, session);
    if (!session.password.empty()) explicit_bzero(session.password.data(), session.password.size());
    const uint32_t ended = session.connected ? AdmDB_DisconnectDB(0) : 0;
    InfTR_ProcessTerminate();
    return rc == 0 && ended != 0 ? 1 : rc;
}
