// Plain text through a network line against the same text on a local line,
// in one run.
//
// The real binary runs in the end-to-end harness (a pty as its terminal,
// 80x25, status line on). "local": --device on a pty, the harness writing the
// text to its master. "rfc2217": --device rfc2217://127.0.0.1:PORT to a real
// ser2net serving another pty, the harness writing the same text to that
// pty's master (so the bytes cross ser2net and the loopback connection, and
// velotra's telnet layer undoes the doubling of IAC and answers the server).
// The workload is plain_text of workloads.h (1 MiB of log-like lines), sent
// VBENCH_NET_ROUNDS times (4) per measurement from a thread in 4 KiB writes
// while the terminal is read; a time runs from the first byte written until a
// unique marker line sent after the text is on the terminal. The two lines
// alternate, VBENCH_NET_REPS times (5), so the machine's load falls on both
// alike, with a third case beside them: ser2net alone, the same text read
// from its socket by this process, the ceiling of any network line through
// it. The medians and ranges are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "e2e/terminal_harness.h"
#include "support/ser2net.h"
#include "workloads.h"

namespace {

using namespace std::chrono_literals;

int env_int(const char *name, int def)
{
    const char *v = getenv(name);
    return v && *v ? std::atoi(v) : def;
}

void send_all(int fd, const std::string &data)
{
    for (size_t off = 0; off < data.size();) {
        ssize_t n = write(fd, data.data() + off, std::min<size_t>(4096, data.size() - off));
        if (n > 0)
            off += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return;
    }
}

// MB/s of one measurement, or a negative value when it failed.
double measure_once(bool network, int rounds, int serial)
{
    std::unique_ptr<tst::Ser2net> s;
    e2e::Config c;
    if (network) {
        s = std::make_unique<tst::Ser2net>();
        if (!s->start())
            return -1;
        c.args = {"--device", s->url()};
    } else {
        c.args = {"--device", "{line}"};
    }
    e2e::Velotra v(c);
    if (!v.wait_screen("OFFLINE") || !v.wait_terminal_mode())
        return -2;
    v.quiet(500ms);
    int dev = network ? s->dev.master : v.line.master;
    std::string text;
    for (int i = 0; i < rounds; i++)
        text += workloads::get(0);
    char marker[64];
    std::snprintf(marker, sizeof marker, "MARK-%d-%d-END", serial, network ? 1 : 0);
    std::string tail = std::string("\r\n") + marker + "\r\n";
    size_t seen_from = v.shown.size();
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { send_all(dev, text + tail); });
    bool ok = v.pump(
        [&] {
            // Only the new part of what was drawn is looked at.
            size_t from = seen_from > 64 ? seen_from - 64 : 0;
            bool found = v.shown.find(marker, from) != std::string::npos;
            seen_from = v.shown.size();
            return found;
        },
        120000ms);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    v.type("\001x");
    v.wait_exit();
    return ok ? static_cast<double>(text.size() + tail.size()) / 1e6 / secs : -3;
}

// The same text through ser2net to a plain socket reader in this process
// (binary asked for, nothing drawn): what the console server moves by
// itself, the ceiling of the network line.
double measure_server_alone(int rounds, int serial)
{
    tst::Ser2net s;
    if (!s.start())
        return -1;
    int fd = tst::connect_loopback(s.port);
    if (fd < 0)
        return -2;
    const char ask[] = {'\xff', '\xfb', 0, '\xff', '\xfd', 0};
    (void)!write(fd, ask, sizeof ask);
    std::this_thread::sleep_for(300ms);
    std::string text;
    for (int i = 0; i < rounds; i++)
        text += workloads::get(0);
    char marker[64];
    std::snprintf(marker, sizeof marker, "MARK-%d-2-END", serial);
    std::string tail = std::string("\r\n") + marker + "\r\n";
    std::string got;
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] { send_all(s.dev.master, text + tail); });
    char buf[65536];
    bool ok = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        size_t from = got.size() > 64 ? got.size() - 64 : 0;
        got.append(buf, static_cast<size_t>(n));
        if (got.find(marker, from) != std::string::npos) {
            ok = true;
            break;
        }
        if (got.size() > 4096)
            got.erase(0, got.size() - 128);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writer.join();
    close(fd);
    return ok ? static_cast<double>(text.size() + tail.size()) / 1e6 / secs : -3;
}

std::vector<double> local_mbs, net_mbs, alone_mbs;

void BM_netline(benchmark::State &state)
{
    if (!tst::Ser2net::installed()) {
        state.SkipWithError("ser2net is not installed");
        return;
    }
    int rounds = env_int("VBENCH_NET_ROUNDS", 4), reps = env_int("VBENCH_NET_REPS", 5);
    for (auto _ : state) {
        double total = 0;
        for (int r = 0; r < reps; r++) {
            // Which goes first rotates too.
            for (int k = 0; k < 3; k++) {
                int which = (r + k) % 3;
                double mbs = which == 2 ? measure_server_alone(rounds, r) : measure_once(which == 1, rounds, r);
                if (mbs < 0) {
                    static const char *what[] = {"the local measurement failed", "the network measurement failed",
                                                 "the server-alone measurement failed"};
                    state.SkipWithError(what[which]);
                    return;
                }
                (which == 0 ? local_mbs : which == 1 ? net_mbs : alone_mbs).push_back(mbs);
                total += static_cast<double>(rounds) * workloads::SIZE / 1e6 / mbs;
            }
        }
        state.SetIterationTime(total);
    }
}
BENCHMARK(BM_netline)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (local_mbs.empty() || net_mbs.empty())
        return 0;
    auto row = [](const char *name, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("| %-28s | %6.1f | %6.1f - %-6.1f |\n", name, median(v), v.front(), v.back());
    };
    std::printf("\n| Line | MB/s (median) | range |\n|---|---|---|\n");
    row("local pty", local_mbs);
    row("rfc2217 through ser2net", net_mbs);
    if (!alone_mbs.empty())
        row("ser2net to a plain reader", alone_mbs);
    std::printf("\nnetwork / local (medians): %.2f\n", median(net_mbs) / median(local_mbs));
    if (!alone_mbs.empty())
        std::printf("network / ser2net alone (medians): %.2f\n", median(net_mbs) / median(alone_mbs));
    return 0;
}
