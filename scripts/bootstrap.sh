#!/bin/sh
# The first command on a fresh Debian, where only the clone is (no make yet): installs what is missing, make
# and the build tools included (scripts/install-deps.sh, as root or as a user with sudo), then runs make
# with the given targets and variables.
# Usage: scripts/bootstrap.sh [TARGET...] [NAME=VALUE...]   (e.g. test, demo, JOBS=4)
set -e
cd "$(dirname "$0")/.."
scripts/install-deps.sh
exec make "$@"
