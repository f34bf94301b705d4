// kovajorvdef: makes or removes a structured file on the server, for tests, the demo and region templates.
//   kovajorvdef [-f CONNFILE] SERVER FILE ORGANISATION FIELDS INDEXES [ATTRIBUTES [MAXRRN]]
//   kovajorvdef [-f CONNFILE] -d SERVER FILE
// FIELDS and INDEXES are the JSON texts kova_jorv.define_file takes; every argument is a bound value. The
// connection comes from the libpq environment (PGHOST, PGSERVICE, PGPASSFILE, ...) or from the connection
// string in CONNFILE, never from the command line, where other users see it.
#include <libpq-fe.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovajorvdef [-f CONNFILE] SERVER FILE ORGANISATION FIELDS INDEXES [ATTRIBUTES [MAXRRN]]\n"
    "       kovajorvdef [-f CONNFILE] -d SERVER FILE\n"
    "defines FILE on the structured file server SERVER (-d: drops it) and prints the server's answer.\n"
    "The connection string is the first line of CONNFILE (a file of this user that others cannot read),\n"
    "else the libpq environment's.\n"
    "Exit codes: 0 done, 1 the connection failed or the server refused, 2 usage error.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// The first line of path, a file of this user that others may neither read nor write: it may hold a
// password. False after a line on standard error.
bool readConnectionFile(const char *path, std::string &conninfo) {
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "kovajorvdef: the connection file %s cannot be read: %s\n", path,
                     std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        std::fprintf(stderr, "kovajorvdef: the connection file %s is not this user's alone (mode 0600)\n",
                     path);
        close(fd);
        return false;
    }
    char text[4096];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0) return false;
    conninfo.assign(text, size_t(n));
    conninfo = conninfo.substr(0, conninfo.find_first_of("\r\n"));
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string conninfo;
    bool drop = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
            if (!readConnectionFile(argv[++i], conninfo)) return 1;
        } else if (std::strcmp(argv[i], "-c") == 0) {
            std::fprintf(stderr,
                         "kovajorvdef: a connection string is not taken from the command line: give it "
                         "in a file (-f CONNFILE) or the libpq environment\n");
            return 2;
        } else if (std::strcmp(argv[i], "-d") == 0)
            drop = true;
        else {
            std::fprintf(stderr, "kovajorvdef: unknown option %s\n", argv[i]);
            return usage();
        }
    }
    std::vector<const char *> args(argv + i, argv + argc);
    if (drop ? args.size() != 2 : (args.size() < 5 || args.size() > 7)) return usage();
    const char *keys[] = {"dbname", "application_name", nullptr};
    const char *values[] = {conninfo.c_str(), "kovajorvdef", nullptr};
    PGconn *pg = PQconnectdbParams(keys, values, 1);
    if (PQstatus(pg) != CONNECTION_OK) {
        std::fprintf(stderr, "kovajorvdef: no connection to the file server: %s", PQerrorMessage(pg));
        PQfinish(pg);
        return 1;
    }
    const char *sql = drop
                          ? "SELECT kova_jorv.drop_file($1::text, $2::text)::text"
                          : "SELECT kova_jorv.define_file($1::text, $2::text, $3::int, $4::jsonb, $5::jsonb, "
                            "coalesce($6::int, 0), coalesce($7::int8, -1))::text";
    args.resize(drop ? 2 : 7, nullptr);
    PGresult *res = PQexecParams(pg, sql, int(args.size()), nullptr, args.data(), nullptr, nullptr, 0);
    int rc = 0;
    if (PQresultStatus(res) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "kovajorvdef: %s", PQresultErrorMessage(res));
        rc = 1;
    } else {
        std::printf("%s\n", PQgetvalue(res, 0, 0));
    }
    PQclear(res);
    PQfinish(pg);
    return rc;
}
