// Bytes the screen driver writes to the terminal for typical work, beside
// what repainting every changed cell naively would cost (a cursor motion,
// the attribute reset and attributes, and the character, for each cell whose
// contents changed). Also the time each piece of work takes.
#include "support/pty.h"

#include "core/options.h"
#include "keys/sysdep2.h"
#include "window/window.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <termcap.h>
#include <vector>

namespace {

// Bytes the driver has passed to count() since measure() last set this to zero; the bytes
// themselves are dropped.
size_t sent;
void count(const char *, size_t len) { sent += len; }

tst::Pty *term_pty;

bool screen_up(int rows, int cols)
{
    // Static, so the terminal outlives this call and term_pty stays valid; each benchmark replaces
    // it with a new one.
    static tst::Pty p;
    p = tst::open_pty(rows, cols, false);
    term_pty = &p;
    setenv("TERM", "xterm", 1);
    tty_set_fd(p.slave);
    scr_sink = count;
    use_color = 1;
    return win_init(7, 0, 0) == 0;
}

// Naive cost of bringing the terminal from image a to image b.
size_t naive_cost(const std::vector<CELL> &a)
{
    // Works on cells in row order, matching image(): cell (x, y) of the old picture is a[y * COLS
    // + x], so LINES and COLS must not change between the two.
    size_t n = 0;
    for (int y = 0; y < LINES; y++)
        for (int x = 0; x < COLS; x++) {
            const CELL &o = a[y * COLS + x], &c = scr_imagerow(y)[x];
            if (o.value == c.value && o.attr == c.attr && o.color == c.color)
                continue;
            // tgoto takes the column first. In xterm's notation x = 9, y = 4 gives ESC [5;10H, 7
            // bytes.
            n += strlen(tgoto(scr_caps.cm, x, y));
            n += strlen(scr_caps.me ? scr_caps.me : "") + 8;  // reset and colour
            if (c.attr & ATTR_BOLD) n += strlen(scr_caps.md);
            if (c.attr & ATTR_REVERSE) n += strlen(scr_caps.mr);
            if (c.attr & ATTR_UNDERLINE) n += strlen(scr_caps.us);
            n += 1;
        }
    return n;
}

std::vector<CELL> image()
{
    // A copy by value, needed because the driver's rows change while the step runs.
    std::vector<CELL> v;
    for (int y = 0; y < LINES; y++) v.insert(v.end(), scr_imagerow(y), scr_imagerow(y) + COLS);
    return v;
}

// Runs one unit of work `reps` times, measuring driver bytes and naive
// bytes per unit.
void measure(benchmark::State &state, const std::function<void()> &setup,
             const std::vector<std::function<void()>> &steps, const std::function<void()> &teardown)
{
    if (!screen_up(24, 80)) {
        state.SkipWithError("no screen");
        return;
    }
    setup();
    const int reps = 50;
    size_t drv = 0, naive = 0;
    for (int i = 0; i < reps; i++)
        for (const auto &step : steps) {
            auto before = image();
            // Flushing before the count is zeroed keeps output left over from earlier work out of
            // this step's bytes.
            wflush();
            sent = 0;
            step();
            wflush();
            drv += sent;
            naive += naive_cost(before);
        }
    // The timed loop has no snapshots and no wflush between steps; the flush after it falls
    // outside the timing.
    for (auto _ : state)
        for (const auto &step : steps)
            step();
    wflush();
    teardown();
    // Per unit of work, meaning one run through all the steps: opening and closing a dialog add up
    // to one figure.
    state.counters["bytes"] = (double)drv / reps;
    state.counters["naive_bytes"] = (double)naive / reps;
    // Below 1 the driver beats the naive repaint; 0 also stands for no changed cells, which avoids
    // dividing by zero.
    state.counters["ratio"] = naive ? (double)drv / (double)naive : 0;
    // Undoes screen_up, so that the next benchmark can set up its own screen.
    wclose(stdwin, 1);
    tty_set_fd(0);
}

// Wraps a single callable as a one-step list. The inner call picks the non-template overload,
// which wins for an exact vector, so this doesn't recurse; a braced list can't deduce F and goes
// there directly.
template <class F>
void measure(benchmark::State &state, const std::function<void()> &setup, F work,
             const std::function<void()> &teardown)
{
    measure(state, setup, std::vector<std::function<void()>>{work}, teardown);
}

// Globals because the lambdas capture nothing: setup, steps and teardown share the window through
// them.
WIN *us, *dlg;
// Never reset, so successive lines differ in their number and scrolling really changes cells.
int line_no;

void BM_ScrollFullWidth(benchmark::State &state)
{
    measure(
        state,
        [] {
            // Rows 0 to 22 make 23 lines; the 23 newlines of the setup fill them, so each measured
            // line scrolls.
            us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
            for (int i = 0; i < 23; i++)
                wprintf(us, "\n%d", i);
        },
        [] {
            wprintf(us, "\nline %06d the quick brown fox jumps over the lazy dog 0123456789 abcdefghij",
                    line_no++);
        },
        [] { wclose(us, 1); });
}

void BM_ScrollNarrowWindow(benchmark::State &state)
{
    measure(
        state,
        [] {
            us = wopen(10, 2, 69, 20, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
            for (int i = 0; i < 19; i++)
                wprintf(us, "\n%d", i);
        },
        [] { wprintf(us, "\nline %06d the quick brown fox jumps over the lazy dog", line_no++); },
        [] { wclose(us, 1); });
}

void fill_screen()
{
    wlocate(stdwin, 0, 0);
    for (int y = 0; y < LINES; y++)
        for (int x = 0; x < COLS; x++) {
            // Bold alternates in bands of ten columns. At x = 10, y = 20 the cell is bold and
            // holds 'e', since 30 % 26 = 4.
            stdwin->attr = (signed char)((x / 10) % 2 ? ATTR_BOLD : 0);
            wlocate(stdwin, x, y);
            wputc(stdwin, 'a' + (x + y) % 26);
        }
    stdwin->attr = 0;
}

void BM_FullRepaint(benchmark::State &state)
{
    measure(
        state, [] { fill_screen(); },
        [] {
            // The terminal lost its contents (as after a suspension): all of
            // it is drawn again.
            for (int y = 0; y < LINES; y++)
                for (int x = 0; x < COLS; x++) scr_rows[y][x].value ^= 1;
            // By now each value in scr_rows has its lowest bit flipped ('a', 0x61, became 0x60),
            // so the record no longer matches what was drawn.
            wredraw(stdwin, 1);
        },
        [] {});
}

void BM_DialogOpenClose(benchmark::State &state)
{
    measure(
        state, [] { fill_screen(); },
        {[] {
             // Opening and closing are separate steps, each flushed and compared with the image
             // just before it.
             dlg = wopen(20, 8, 59, 15, BORDER_DOUBLE, ATTR_BOLD, 7, 4, 1, 0, 1);
             wtitle(dlg, TITLE_CENTER, "Question");
             wputs(dlg, "\n  Do you really want to hang up?\n\n      Yes        No");
         },
         [] { wclose(dlg, 1); }},
        [] {});
}

void BM_AttributeChanges(benchmark::State &state)
{
    measure(
        state,
        [] {
            us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        },
        [] {
            static const int attrs[] = {0, ATTR_BOLD, ATTR_REVERSE, ATTR_UNDERLINE};
            for (int i = 0; i < 8; i++) {
                us->attr = (signed char)attrs[i % 4];
                // Runs 16, 32 up to 112, then 16 again for i = 7; attributes repeat every four
                // words, so neighbouring words differ in both.
                us->color = (signed char)(((i % 7) + 1) * 16);
                wputs(us, "word ");
            }
            wputs(us, "\n");
        },
        [] { wclose(us, 1); });
}

BENCHMARK(BM_ScrollFullWidth);
BENCHMARK(BM_ScrollNarrowWindow);
BENCHMARK(BM_FullRepaint);
BENCHMARK(BM_DialogOpenClose);
BENCHMARK(BM_AttributeChanges);

} // namespace

BENCHMARK_MAIN();
