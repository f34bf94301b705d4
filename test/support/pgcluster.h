// The private PostgreSQL cluster a database test or benchmark runs against (scripts/pgcluster.sh). Under
// CTest the fixture "kova_pgcluster" has started it; the shuffled run starts one and names it in
// KOVA_PGCLUSTER; a program run by hand with neither starts its own and stops it when it exits.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kovatest {

// The libpq connection string of the tests' cluster (fsync off). Starts a cluster of the program's own when
// none is running; exits the program with a message when none can be started.
const std::string &pgConnInfo();

// The server log of that cluster (every statement is logged when the test's session asks for it).
std::string pgServerLog();

// The password file (libpq's PGPASSFILE format) of the role kova_pw, the one login of the tests' cluster that
// needs a password.
std::string pgPasswordFile();

// A cluster of the calling program's own with fsync on, for benchmarks; stopped when the program exits.
const std::string &pgBenchConnInfo();

// Runs one SQL text on a fresh connection to conninfo through psql; returns its output (rows unaligned,
// tuples only), or "ERROR: ..." when it failed. For set-up and checks from outside the layer under test.
std::string pgQuery(const std::string &conninfo, const std::string &sql);
// The tests' cluster as the libpq environment (PGHOST, PGPORT, PGUSER, PGDATABASE) a started region and the
// structured file server's tools read.
std::vector<std::pair<std::string, std::string>> pgEnvironment();
// Drops the seven queue files that the making of region made on the structured file server srv1.
void dropRegionQueueFiles(const std::string &region);

} // namespace kovatest
