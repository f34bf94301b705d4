// kovajorvdef: makes or removes a structured file on the server, for tests, the demo and region templates.
//   kovajorvdef [-c CONNINFO] SERVER FILE ORGANISATION FIELDS INDEXES [ATTRIBUTES [MAXRRN]]
//   kovajorvdef [-c CONNINFO] -d SERVER FILE
// FIELDS and INDEXES are the JSON texts kova_jorv.define_file takes; every argument is a bound value.
#include <libpq-fe.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: kovajorvdef [-c CONNINFO] SERVER FILE ORGANISATION FIELDS INDEXES [ATTRIBUTES [MAXRRN]]\n"
        "       kovajorvdef [-c CONNINFO] -d SERVER FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string conninfo;
    bool drop = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc)
            conninfo = argv[++i];
        else if (std::strcmp(argv[i], "-d") == 0)
            drop = true;
        else
            return usage();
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
