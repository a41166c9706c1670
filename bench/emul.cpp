// Host input through the emulator, the window library and the screen driver
// into a terminal whose output is counted and discarded, against the same
// bytes through libvterm's screen layer of the same size. Three workloads,
// generated deterministically (workloads.h, shared with the whole-program
// benchmark): plain scrolling text, text with frequent colour changes, and
// full-screen updates. Reported per workload: MB/s of
// host input, terminal bytes written per input byte, and the speed ratio
// velotra / libvterm.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../tests/unit/emul/vtfix.h"
#include "workloads.h"

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr int COLS_ = workloads::COLS, ROWS_ = workloads::ROWS;
constexpr size_t CHUNK = 127;  // what terminal mode reads from the port at once

const std::string &workload(int which) { return workloads::get(which); }

const char *const *const names = workloads::names;

// One pass of a file, as terminal mode takes a host that sends faster than
// it is read: reads of 4 KiB, each drawn into the image only (scr_defer),
// the terminal brought up to date every few reads.
__attribute__((noinline)) void velotra_fast_pass(const std::string &in, int reads_per_flush = 4)
{
    constexpr size_t READ = 4096;
    scr_nonblocking(1);
    int n = 0;
    for (size_t i = 0; i < in.size(); i += READ) {
        size_t end = i + READ < in.size() ? i + READ : in.size();
        scr_defer();
        for (size_t j = i; j < end; j += 512) {
            vt_outs(in.data() + j, (int)((end - j) < 512 ? end - j : 512));
            scr_checkpoint();
        }
        if (++n % reads_per_flush == 0) wflush();
    }
    wflush();
    scr_nonblocking(0);
}

// One pass of a workload, as terminal mode reads and flushes it.
__attribute__((noinline)) void velotra_pass(const std::string &in)
{
    for (size_t i = 0; i < in.size(); i += CHUNK) {
        size_t end = i + CHUNK < in.size() ? i + CHUNK : in.size();
        vt_outs(in.data() + i, (int)(end - i));
        wflush();
    }
}

void BM_velotra(benchmark::State &state)
{
    const std::string &in = workload((int)state.range(0));
    vtfix::Term t;
    t.render = false;
    if (!t.open(COLS_, ROWS_, VT102, WHITE, BLACK, 1)) {
        state.SkipWithError("screen set-up failed");
        return;
    }
    scr_trace = nullptr;  // the test fixture's record of operations is no part of the program
    dirflush = 0;  // terminal mode flushes once per read from the port
    unsigned long long before = t.screen_bytes;
    for (auto _ : state) velotra_pass(in);
    dirflush = 1;
    state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
    state.counters["out_per_in"] =
        (double)(t.screen_bytes - before) / ((double)in.size() * (double)state.iterations());
    state.SetLabel(names[state.range(0)]);
}

#ifdef HAVE_VTERM
__attribute__((noinline)) void libvterm_pass(VTerm *vt, VTermScreen *vs, const std::string &in)
{
    for (size_t i = 0; i < in.size(); i += CHUNK) {
        size_t len = i + CHUNK < in.size() ? CHUNK : in.size() - i;
        vterm_input_write(vt, in.data() + i, len);
    }
    vterm_screen_flush_damage(vs);
}

VTerm *libvterm_open(VTermScreen **vs)
{
    VTerm *vt = vterm_new(ROWS_, COLS_);
    vterm_set_utf8(vt, 0);
    *vs = vterm_obtain_screen(vt);
    vterm_screen_reset(*vs, 1);
    return vt;
}

void BM_libvterm(benchmark::State &state)
{
    const std::string &in = workload((int)state.range(0));
    VTermScreen *vs;
    VTerm *vt = libvterm_open(&vs);
    for (auto _ : state) libvterm_pass(vt, vs, in);
    vterm_free(vt);
    state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_libvterm)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_velotra)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Prints the usual table, then velotra's speed over libvterm's per workload.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;  // "velotra/0" -> bytes per second
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end() || r.error_occurred) continue;
            std::string n = r.benchmark_name();
            std::string key = n.find("velotra") != std::string::npos ? "velotra" : "libvterm";
            key += n.substr(n.rfind('/'));
            rate[key] = it->second;
        }
    }
};

// The bytes of a file into out; false (and said why) when it cannot be read.
bool read_whole(const char *path, std::string &out)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "bench_emul: cannot read %s\n", path);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}

// --one-pass=N: workload N once through each side and nothing else, for
// counting instructions under callgrind with --toggle-collect on
// velotra_pass or libvterm_pass (timings of a single pass mean little).
// --one-pass=FILE: the same with the bytes of a file (the shared
// generator's workloads, say) through velotra_fast_pass, as a fast host
// sends them (collect on *velotra_fast_pass*).
int one_pass(const char *arg)
{
    std::string file;
    const char *label;
    int which = -1;
    if (arg[0] >= '0' && arg[0] <= '9' && arg[1] == 0) {
        which = arg[0] - '0';
    } else if (!read_whole(arg, file)) {
        return 2;
    }
    if (file.empty() && (which < 0 || which > 2)) {
        std::fprintf(stderr, "bench_emul: --one-pass takes 0, 1, 2 or a file\n");
        return 2;
    }
    const std::string &in = which >= 0 ? workload(which) : file;
    label = which >= 0 ? names[which] : arg;
    {
        vtfix::Term t;
        t.render = false;
        if (!t.open(COLS_, ROWS_, VT102, WHITE, BLACK, 1)) {
            std::fprintf(stderr, "bench_emul: screen set-up failed\n");
            return 1;
        }
        scr_trace = nullptr;  // the test fixture's record of operations is no part of the program
        dirflush = 0;
        unsigned long long before = t.screen_bytes;
        if (which >= 0)
            velotra_pass(in);
        else
            velotra_fast_pass(in);
        dirflush = 1;
        std::printf("%-16s velotra: %zu bytes in, %llu bytes to the terminal\n", label, in.size(),
                    t.screen_bytes - before);
    }
#ifdef HAVE_VTERM
    VTermScreen *vs;
    VTerm *vt = libvterm_open(&vs);
    libvterm_pass(vt, vs, in);
    vterm_free(vt);
#endif
    return 0;
}

double cpu_ms()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

// --time-pass=FILE: the fast-host pass of a file, nine times over on one
// terminal window that keeps a history as terminal mode's does, brought up
// to date every 32 reads (what terminal mode's batches come to when the
// terminal is read at once); prints the processor milliseconds per 10^6
// input bytes, lowest and median. Steadier than wall-clock speeds on a
// shared machine, and quick to rerun while trying a change.
int time_pass(const char *arg)
{
    std::string in;
    if (!read_whole(arg, in))
        return 2;
    if (in.empty()) {
        std::fprintf(stderr, "bench_emul: %s is empty\n", arg);
        return 2;
    }
    vtfix::Term t;
    t.render = false;
    t.histlines = 256;  // terminal mode's default
    if (!t.open(COLS_, ROWS_, VT102, WHITE, BLACK, 1)) {
        std::fprintf(stderr, "bench_emul: screen set-up failed\n");
        return 1;
    }
    scr_trace = nullptr;
    dirflush = 0;
    std::vector<double> ms;
    for (int i = 0; i < 9; i++) {
        double t0 = cpu_ms();
        velotra_fast_pass(in, 32);
        ms.push_back((cpu_ms() - t0) * 1e6 / (double)in.size());
    }
    dirflush = 1;
    std::sort(ms.begin(), ms.end());
    std::printf("%-24s processor ms per MB: lowest %.2f, median %.2f\n", arg, ms[0], ms[ms.size() / 2]);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--one-pass=", 11) == 0) return one_pass(argv[1] + 11);
    if (argc == 2 && std::strncmp(argv[1], "--time-pass=", 12) == 0) return time_pass(argv[1] + 12);
    benchmark::Initialize(&argc, argv);
    RatioReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (int i = 0; i < 3; i++) {
        std::string k = "/" + std::to_string(i);
        if (!rep.rate.count("velotra" + k) || !rep.rate.count("libvterm" + k)) continue;
        double v = rep.rate["velotra" + k], l = rep.rate["libvterm" + k];
        std::printf("%-16s velotra %8.2f MB/s  libvterm %8.2f MB/s  ratio %.2f\n", names[i], v / 1e6, l / 1e6,
                    v / l);
    }
    benchmark::Shutdown();
    return 0;
}
