#!/usr/bin/env bash
# The RPC runtime's exit and fuzz tests, the recovery log's cursor fuzz test, temporary storage's prepared
# entry's, the dump listing's, the statistics file printer's, the monitoring reader's, the conversion template loader's, the 3270 stream's,
# shipped messages', conversation messages', client terminal requests', routed messages', the remote scheduler's messages' and shipped
# terminal definitions', the diagnostic facility's and the peer-to-peer executive's frames' and debugger
# attach's profile file reader's fuzz tests, the fault runs of shipped messages, the TCP/IP listener's receive
# path and terminal input, the storage pools' tests, the packed decimal conversions' table test,
# libcommon's translation, the relational backend's and the SQL runtime's runs on the private cluster, the structured-file client's input checks and the option scanner's tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build tree of its own that builds only their programs
# and the processes they start. A finding in any of those processes fails the run: AddressSanitizer
# writes its reports to files of the tree, and a report there or a
# sanitizer's line in the tests' output is a failure.
# Usage: scripts/run-sanitize.sh [BUILD_DIR] [JOBS]
set -uo pipefail
build="${1:-build-sanitize}"
jobs="${2:-$(nproc)}"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# Warnings are not errors here: the sanitizers' instrumentation makes g++'s string-length and truncation
# analyses report bounds the code keeps (the plain build, where warnings are errors, has none of them).
cmake -S "$(dirname "$0")/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVA_WERROR=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null || exit 2
programs=(test_netcall test_damjo test_damts test_jorv test_libcommon test_infdu test_infst test_infev test_sqlrt test_oraadmin
    test_damdb test_comsu test_comip test_terbm test_tersh test_comtn test_comdf test_comfs test_terec test_comol test_tased
    test_comsn test_comcl test_comcb test_comrl test_comtr test_comrs test_stoma test_pincv test_wexa test_appc test_pindb
    test_lurt test_suppr
    region_template icnv_tables message_catalogue)
tests=(
    'netcall\.(NclCall|NclFuzz)'
    'damjo\.LogFuzz'
    'damts\.DamTSPreparedFuzz'
    'comol\.OpenListenerRequest(Fuzz)?'
    'infdu\.InfDUReadFuzz'
    'infst\.StatFuzz'
    'infev\.MonFuzz'
    'jorv\.JorvInput'
    'libcommon\.CommonGetopt'
    'libcommon\.EciFuzz'
    'sqlrt\.SqlRtDdl(Fuzz)?'
    'sqlrt\.SqlRtQolmFuzz'
    # The relational backend and the SQL runtime on the private cluster: kept rows, descriptors, records.
    'sqlrt\.SqlRtRuntime'
    'sqlrt\.SqlRtTag(Fuzz)?'
    'damdb\.DamDB(Browse|Record|Descriptors)'
    'oraadmin\.Admin'
    'comsu\.ComSUAttach\.Fuzzed[A-Za-z]*'
    'comsu\.APPC\.Fuzzed[A-Za-z]*'
    'comsu\.ComSUMessages\.Fuzzed'
    'comfs\.FSFuzz'
    'comcb\.ObjectCache\.ServiceTextFuzz'
    'comcb\.IIOPRecord\.Fuzz'
    'comcb\.Giop\.Fuzz'
    # Failure paths of the readers and writers of shipped messages, of the TCP/IP listener's receive path
    # and of terminal input, each allocation failing in turn.
    'comfs\.FSFaults'
    'comip\.ReceiveFaults'
    'terbm\.TerBMFaults'
    # The private pool's window in this build, which the fuzz tests above read through.
    'stoma\.PoolTest'
    'pincv\.PinCVFuzz(Region)?'
    'comip\.ComIP.*Fuzz'
    'comip\.ComIPFlows\.(Framing)?Fuzzed'
    'terbm\.TerBMFuzz'
    'terec\.TerECFuzz'
    'terbm\.TerBMMapFuzz'
    'tersh\.TerSHFuzz'
    'tersh\.TerSHDumpFuzz'
    'libcommon\.CommonTranslate'
    'tersh\.TerSHNames'
    'comtn\.ComTN(Telnet|Fuzz)'
    'tased\.TasEDFuzz(Value|Windows)?'
    'comdf\.ComDF(Fuzz|Stanzas|Records)'
    'comol\.OpenListenerControl(Fuzz)?'
    'comsn\.(AttachFuzz|SNAConvFuzz)'
    'comcl\.CTINRequests'
    'comrl\.ComRLWireFuzz'
    'comtr\.(ShippedDefinitions|MessageKinds|RoutedInput)'
    'comrl\.ComRLReceiveFuzz'
    'comrs\.SchedulerMessages\.FuzzedMessagesAreReadWithinTheirBytes'
    'wexa\.WexaFrame(Fuzz)?'
    'appc\.(AppcFrame|AppcConfig)(Fuzz)?'
    'pindb\.PinDBProfile'
    'lurt\.LuRT(Tn)?Fuzz'
    # Packed decimal read from user records, every length and sign against a reference.
    'suppr\.SupPRPacked'
)
cmake --build "$build" --target "${programs[@]}" -j "$jobs" || exit 2
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
log="$reports.log"
# An entry names a test suite or a whole test. The tests are chosen here and given to ctest by number:
# ctest's own expressions take at most nine groups, and one past that matches nothing.
names="$(cd "$build" && ctest -N | sed -nE 's/^ *Test +#([0-9]+): (.*)$/\1 \2/p')"
numbers=()
for entry in "${tests[@]}"; do
    matched=0
    while read -r number name; do
        if [[ "$name" =~ ^($entry)(\.|$) ]]; then
            numbers+=("$number")
            matched=1
        fi
    done <<<"$names"
    if [ "$matched" -eq 0 ]; then
        echo "sanitize: the entry $entry names no test"
        exit 2
    fi
done
chosen="$(printf '%s\n' "${numbers[@]}" | sort -nu | paste -sd,)"
(cd "$build" && ctest --output-on-failure -V -j "$jobs" --timeout 300 -I "0,0,0,$chosen" \
    --output-junit "$reports.xml") >"$log" 2>&1
rc=$?
grep -E '^ *[0-9]+/[0-9]+ Test' "$log"
python3 "$(dirname "$0")/ctest-summary.py" "$reports.xml" sanitize || echo "sanitize: no summary (exit $rc)"
if grep -qE 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$log"; then
    grep -E -A20 'runtime error:|ERROR: (Address|Leak)Sanitizer' "$log"
    echo "sanitize: a finding in the tests' output"
    exit 1
fi
if [ -n "$(ls -A "$reports")" ]; then
    for f in "$reports"/*; do
        echo "=== $(basename "$f")"
        cat "$f"
    done
    echo "sanitize: findings in $(ls "$reports" | wc -l) process(es)"
    exit 1
fi
[ "$rc" -eq 0 ] && echo "sanitize: no findings"
exit "$rc"
