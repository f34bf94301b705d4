#!/usr/bin/env bash
# Builds a demo region directory and runs the region's main program against it.
set -euo pipefail
build=${1:-build}
stage="$build/stage"
demo=$(mktemp -d /tmp/kovademo.XXXXXX)
trap 'rm -rf "$demo"' EXIT
region=DEMO$(printf '%04X' $((RANDOM & 0xFFFF)))
mkdir -p "$demo/data/kova_regions/$region"
printf '[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=%s\nDataPath=%s\n' \
    "$(cd "$stage" && pwd)" "$demo/data" > "$demo/registry"
export KOVA_REGISTRY="$demo/registry" KOVA_NO_SERVICE=1
echo "demo region $region in $demo/data/kova_regions/$region"
"$stage/bin/kova" -r "$region"
