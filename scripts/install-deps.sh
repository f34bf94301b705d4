#!/usr/bin/env bash
# Installs, on Debian, what is missing of what the build, the tests and the demo need, and says what it
# installs. Runs as root (apt-get directly) or as a user with sudo. With "bench", what the benchmarks need
# besides; with "patroni", patroni and etcd for the test of a pair that patroni fails over (its packages start
# an etcd service of the machine's where services start at install, so make test does not ask for them).
# Usage: scripts/install-deps.sh [bench|patroni]
set -euo pipefail
need=()
command -v make >/dev/null || need+=(make)
command -v git >/dev/null || need+=(git)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v gencat >/dev/null || need+=(libc-dev-bin)
command -v python3 >/dev/null || need+=(python3)
command -v ccache >/dev/null || need+=(ccache)
# The client kit test builds a client with pkg-config alone.
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v clang-format >/dev/null || need+=(clang-format)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev libgmock-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
# The private database cluster of the tests, the benchmarks and the demo (scripts/pgcluster.sh): only the
# server's binaries are wanted, never a cluster of the machine's own.
[ -f /usr/include/postgresql/libpq-fe.h ] || need+=(libpq-dev)
ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 || need+=(postgresql)
command -v psql >/dev/null || need+=(postgresql-client)
# The identity proof of the RPC runtime (HMAC-SHA256); the hashed passwords of region users (libxcrypt).
[ -f /usr/include/openssl/hmac.h ] || need+=(libssl-dev)
[ -f /usr/include/crypt.h ] || need+=(libcrypt-dev)
# A real ORB reads the gateway object reference back in the object broker's tests and calls the gateway.
[ -f /usr/include/omniORB4/CORBA.h ] || need+=(libomniorb4-dev)
# The IIOP listener's tests build their client from the gateway's IDL.
command -v omniidl >/dev/null || need+=(omniidl)
# The middle tier of debit-credit's three-tier peer (bench/debit-credit.sh), for make bench only.
[ "${1:-}" != bench ] || command -v pgbouncer >/dev/null || need+=(pgbouncer)
if [ "${1:-}" = patroni ]; then
    command -v patroni >/dev/null || need+=(patroni)
    command -v etcd >/dev/null || need+=(etcd-server)
fi
# The terminal user's emulator of the 3270 tests and the demo, and the one of the guides for a person.
command -v s3270 >/dev/null || need+=(s3270)
command -v c3270 >/dev/null || need+=(c3270)
# kovadbg drives gdb; the debugger tests attach it to an application server.
command -v gdb >/dev/null || need+=(gdb)
if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: not root and no sudo, so these are not installed: ${need[*]}" >&2
        echo "install-deps: have root run $(cd "$(dirname "$0")" && pwd)/install-deps.sh (or: apt-get install -y" \
            "--no-install-recommends ${need[*]}), then run this again as $(id -un)" >&2
        exit 1
    fi
    sudo=(sudo)
fi
echo "install-deps: installing ${need[*]}"
# Before PostgreSQL's first install: its packages would make and start a cluster "main" of the machine. A
# machine that has them already keeps its own setting.
createcluster=/etc/postgresql-common/createcluster.conf
if [[ " ${need[*]} " == *" postgresql "* ]] && ! dpkg -s postgresql-common >/dev/null 2>&1 &&
    [ ! -e "$createcluster" ]; then
    echo "install-deps: PostgreSQL's packages will make no cluster of the machine's ($createcluster)"
    "${sudo[@]}" mkdir -p "${createcluster%/*}"
    echo "create_main_cluster = false" | "${sudo[@]}" tee "$createcluster" >/dev/null
fi
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive UCF_FORCE_CONFFOLD=1 \
    apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
echo "install-deps: installed ${need[*]}"
