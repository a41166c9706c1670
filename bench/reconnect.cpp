// How often velotra wakes while its line is lost and it waits for the line
// to come back, beside the same program idle on a line that is there.
//
// The real binary runs in the end-to-end harness (a pty as its terminal, a
// pty as the line, 80x25, status line on). After start-up has settled, the
// line is either left alone ("present") or its far end is closed ("lost"),
// and once the status line says so, velotra is left alone for the measured
// time. Reported: wake-ups per second (voluntary context switches from
// /proc/PID/status: each is one sleep ended), preemptions (involuntary ones,
// the machine's load), processor ticks (utime+stime) and bytes drawn on the
// terminal in that time.
#include <benchmark/benchmark.h>

#include "e2e/terminal_harness.h"

namespace {

using namespace std::chrono_literals;

// Context switches of the process: voluntary ones (it went to sleep, so
// each is one wake-up) or involuntary ones (preempted: the machine's load).
long switches(pid_t pid, const char *key)
{
    std::string st = tst::read_file("/proc/" + std::to_string(pid) + "/status");
    size_t p = st.find(std::string("\n") + key);
    return p == std::string::npos ? -1 : std::atol(st.c_str() + p + 1 + std::strlen(key));
}

void BM_idle_wakeups(benchmark::State &state)
{
    const bool lost = state.range(0) == 1;
    const auto span = 10s;
    for (auto _ : state) {
        e2e::Velotra v;
        if (!v.ready()) {
            state.SkipWithError("velotra did not start");
            return;
        }
        if (lost) {
            close(v.line.master);
            v.line.master = -1;
            if (!v.pump([&] { return v.screen->row(24).find("line lost") != std::string::npos; })) {
                state.SkipWithError("the lost line was not shown");
                return;
            }
        }
        v.quiet(1500ms);
        long s0 = switches(v.pid, "voluntary_ctxt_switches:"), t0 = v.cpu_ticks();
        long p0 = switches(v.pid, "nonvoluntary_ctxt_switches:");
        size_t b0 = v.shown.size();
        auto start = std::chrono::steady_clock::now();
        v.quiet(std::chrono::duration_cast<std::chrono::milliseconds>(span));
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(secs);
        state.counters["wakeups_per_s"] = (switches(v.pid, "voluntary_ctxt_switches:") - s0) / secs;
        state.counters["preempted"] = static_cast<double>(switches(v.pid, "nonvoluntary_ctxt_switches:") - p0);
        state.counters["ticks"] = static_cast<double>(v.cpu_ticks() - t0);
        state.counters["bytes_drawn"] = static_cast<double>(v.shown.size() - b0);
        v.type("\001x");
        v.wait_exit();
    }
    state.SetLabel(lost ? "line lost, waiting for it" : "line present");
}
BENCHMARK(BM_idle_wakeups)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
