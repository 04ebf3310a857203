// What the machine gives numbers in text at best, the yardsticks bench/peers.py
// prints beside the grid and LAS readers and the grid writers (on the same
// numbers, on the same cores: `vz::parallel::thread_count()`, so
// VORIDEZ_NUM_THREADS rules):
//
//   grid_baseline_bench read FILE [RUNS]
//                                     a plain parallel fast_float loop over
//                                     the file's numbers (the text already
//                                     in memory), cut into blocks as the
//                                     readers cut their text (the block size
//                                     of parallel_text, blocks handed out one
//                                     at a time); numbers are separated by
//                                     white space or commas, other words
//                                     passed over
//   grid_baseline_bench write FILE [RUNS]
//                                     the same numbers formatted at once in
//                                     their shortest digits (std::to_chars)
//   grid_baseline_bench write-new FILE TARGET [RUNS]
//   grid_baseline_bench write-over FILE TARGET [RUNS]
//                                     the same format, its pieces then
//                                     written to TARGET as the library
//                                     writes a file (text::write_file_
//                                     atomically: a new file beside it,
//                                     flushed, renamed to TARGET), so that a
//                                     writer is set beside the same cost of
//                                     the file system: TARGET made anew
//                                     each run (the last one removed outside
//                                     the timing), or written over the file
//                                     of the run before
//   grid_baseline_bench capacity      how many cores' worth of work the
//                                     threads get done now: the same loop on
//                                     one thread and on every thread
//
// Each prints the best of several runs in milliseconds: of RUNS after one
// run untimed, when given (bench/peers.py asks as many as it times of
// voridez in a round, so that both sides are the least of as many tries on
// a busy machine). Without arguments (as `make bench` runs it) it does all
// three on a generated grid.

#include <fast_float/fast_float.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/parallel_text.hpp"
#include "io/text.hpp"
#include "parallel/parallel_for.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// `before()` runs ahead of every run, outside the timing.
template <class Fn, class Before = void (*)()>
double best_ms(Fn&& fn, int runs, Before&& before = [] {}) {
    if (runs < 0) {
        // One run untimed first: the process's memory faulted in, as in a
        // process that has run the same work before.
        before();
        fn();
        runs = -runs;
    }
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        before();
        const auto t0 = Clock::now();
        fn();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return best;
}

// Commas too: the rows of comma-delimited LAS 3.0 files.
bool space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == ','; }

/// The text cut into blocks at white space, of the size the readers' blocks
/// have on the threads at hand.
std::vector<std::string_view> pieces(std::string_view text) {
    const std::size_t block = vz::parallel_text::block_bytes(text.size(), vz::parallel::thread_count());
    const std::size_t n = vz::parallel_text::block_count(text.size(), block);
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    for (std::size_t k = 1; k <= n; ++k) {
        std::size_t end = k == n ? text.size() : std::max(begin, k * block);
        while (end < text.size() && !space(text[end])) ++end;
        out.push_back(text.substr(begin, end - begin));
        begin = end;
    }
    return out;
}

/// Every number of each piece parsed into the piece's own array.
std::vector<std::vector<double>> parse(const std::vector<std::string_view>& parts) {
    std::vector<std::vector<double>> out(parts.size());
    vz::parallel::for_each_chunk(parts.size(), 1, [&](std::size_t b, std::size_t) {
        const std::string_view t = parts[b];
        std::vector<double>& values = out[b];
        values.reserve(t.size() / 2 + 1);
        const char* p = t.data();
        const char* const end = p + t.size();
        while (p != end) {
            while (p != end && space(*p)) ++p;
            if (p == end) break;
            double v = 0;
            const auto r = fast_float::from_chars(p, end, v);
            if (r.ec == std::errc()) values.push_back(v);
            p = r.ptr;
            while (p != end && !space(*p)) ++p;  // a token that is no number
        }
    });
    return out;
}

std::string read_all(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

double read_ms(const std::string& text, int runs) {
    const auto parts = pieces(text);
    return best_ms([&] { auto v = parse(parts); }, runs);
}

/// The numbers of each piece formatted in their shortest digits.
std::vector<std::string> format(const std::vector<std::vector<double>>& values) {
    std::vector<std::string> out(values.size());
    vz::parallel::for_each_chunk(values.size(), 1, [&](std::size_t b, std::size_t) {
        std::string& s = out[b];
        s.resize(values[b].size() * 25 + 1);
        char* p = s.data();
        for (const double v : values[b]) {
            p = std::to_chars(p, p + 24, v).ptr;
            *p++ = ' ';
        }
        s.resize(static_cast<std::size_t>(p - s.data()));
    });
    return out;
}

double write_ms(const std::string& text, int runs) {
    const auto values = parse(pieces(text));
    return best_ms([&] { auto out = format(values); }, runs);
}

/// The format written to `target` as the library writes a file; with
/// `anew`, the file of the run before is removed first (outside the timing).
double write_file_ms(const std::string& text, const char* target, bool anew, int runs) {
    const auto values = parse(pieces(text));
    return best_ms(
        [&] {
            if (!vz::text::write_file_atomically(target, format(values))) {
                std::fprintf(stderr, "grid_baseline_bench: cannot write %s\n", target);
                std::exit(1);
            }
        },
        runs,
        [&] {
            if (anew) std::filesystem::remove(target);
        });
}

/// Cores' worth of work done at once: a fixed arithmetic loop on one thread,
/// then one such loop on every thread at once.
double capacity() {
    const auto work = [] {
        double x = 1.0;
        for (int k = 0; k < 20'000'000; ++k) x = x * 1.0000001 + 1e-9;
        return x;
    };
    std::atomic<double> sink{0};
    const double one = best_ms([&] { sink = sink + work(); }, 5);
    const std::size_t n = vz::parallel::thread_count();
    const double all = best_ms(
        [&] { vz::parallel::for_each_chunk(n, 1, [&](std::size_t, std::size_t) { sink = sink + work(); }); }, 5);
    return static_cast<double>(n) * one / all;
}

std::string generated_grid() {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> d(-2500, -1500);
    std::string text;
    char buf[32];
    for (int k = 0; k < 4'000'000; ++k) {
        text.append(buf, std::to_chars(buf, buf + sizeof buf, std::round(d(rng) * 1e4) / 1e4).ptr);
        text += k % 6 == 5 ? '\n' : ' ';
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t threads = vz::parallel::thread_count();
    // RUNS given: as many timed runs after one untimed.
    const auto runs = [&](int otherwise) { return argc == 4 ? -std::max(1, std::atoi(argv[3])) : otherwise; };
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "read") {
        std::printf("%.3f\n", read_ms(read_all(argv[2]), runs(7)));
    } else if ((argc == 3 || argc == 4) && std::string(argv[1]) == "write") {
        std::printf("%.3f\n", write_ms(read_all(argv[2]), runs(5)));
    } else if ((argc == 4 || argc == 5) &&
               (std::string(argv[1]) == "write-new" || std::string(argv[1]) == "write-over")) {
        const int n = argc == 5 ? -std::max(1, std::atoi(argv[4])) : -5;
        std::printf("%.3f\n", write_file_ms(read_all(argv[2]), argv[3], std::string(argv[1]) == "write-new", n));
    } else if (argc == 2 && std::string(argv[1]) == "capacity") {
        std::printf("%.2f\n", capacity());
    } else {
        const std::string text = generated_grid();
        std::printf("grid yardsticks, 4,000,000 values (%.0f MB of text), %zu threads\n", text.size() / 1e6, threads);
        std::printf("  parallel fast_float loop   %8.1f ms\n", read_ms(text, 7));
        std::printf("  parallel shortest format   %8.1f ms\n", write_ms(text, 5));
        std::printf("  cores' worth of work now   %8.2f of %zu\n", capacity(), threads);
    }
    return 0;
}
