// The two-pipe wait of utilities beside a bare poll of the same two read ends, each finding one byte on
// the first pipe and reading it back: the checks under each pipe's lock are what the wait adds.
#include "sup/os/supos_anonpipe.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

namespace {

void BM_PipeWait(benchmark::State &state) {
    SupOS_PipeRecord first, second;
    SupOS_PipeCreate(&first);
    SupOS_PipeCreate(&second);
    const SupOS_PipeTimeout none = {0, 0};
    char byte = 'x';
    for (auto _ : state) {
        SupOS_PipeWrite(&first, &byte, 1);
        int32_t result = 0;
        SupOS_PipeWait(&first, &second, 1, &none, &result);
        if (result != 1) state.SkipWithError("no data found");
        SupOS_PipeRead(&first, &byte, 1);
    }
    SupOS_PipeClose(&first);
    SupOS_PipeClose(&second);
}
BENCHMARK(BM_PipeWait)->Name("PipeWait/ours");

void BM_BarePoll(benchmark::State &state) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return state.SkipWithError("pipe");
    char byte = 'x';
    for (auto _ : state) {
        if (write(a[1], &byte, 1) != 1) state.SkipWithError("write");
        pollfd fds[2] = {{a[0], POLLIN, 0}, {b[0], POLLIN, 0}};
        if (poll(fds, 2, 0) != 1) state.SkipWithError("no data found");
        if (read(a[0], &byte, 1) != 1) state.SkipWithError("read");
    }
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}
BENCHMARK(BM_BarePoll)->Name("PipeWait/bare");

} // namespace
