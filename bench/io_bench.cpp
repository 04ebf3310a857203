// Reader and writer throughput on generated files: LAS 2.0 (blank- and
// comma-separated rows, values padded with blanks) and 3.0 (one log, its rows
// separated by blanks or commas; log groups of many runs and sections, in
// two sizes a quarter apart, whose times should stand in the same ratio),
// the large LAS files read on one thread (argument 1) and on every core (0),
// and the loader's whole read into logs with the page faults a read takes, IRAP classic grids (read and
// write, 4000 x 4000), CPS-3 grids (2000 x 2000, values after a "->" line
// and, as some writers put them, straight after the header), IRAP binary and
// ZMAP+ grids (read and write, 2000 x 2000, beside a plain read of the binary
// file and the IRAP classic reader on the same nodes) and points CSV
// (1,000,000 rows); and the ten largest
// real LAS files of the shared samples, when that folder is there.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/cps3.hpp"
#include "io/csv.hpp"
#include "io/irap.hpp"
#include "io/irap_binary.hpp"
#include "io/las.hpp"
#include "io/text.hpp"
#include "io/zmap.hpp"
#include "parallel/parallel_for.hpp"

namespace {

namespace fs = std::filesystem;

fs::path scratch() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("vz_io_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vz_io_bench_" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

void write_text(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// VORIDEZ_NUM_THREADS for one benchmark: `threads` (0 leaves the machine's
// count, or the variable as it was).
class ThreadCount {
public:
    explicit ThreadCount(benchmark::State& state) : threads_(state.range(0)) {
        if (const char* v = std::getenv(vz::parallel::kThreadsVariable)) previous_ = v;
        if (threads_ > 0) ::setenv(vz::parallel::kThreadsVariable, std::to_string(threads_).c_str(), 1);
        state.counters["threads"] = static_cast<double>(vz::parallel::thread_count());
    }
    ~ThreadCount() {
        if (threads_ <= 0) return;
        if (previous_)
            ::setenv(vz::parallel::kThreadsVariable, previous_->c_str(), 1);
        else
            ::unsetenv(vz::parallel::kThreadsVariable);
    }

private:
    std::int64_t threads_;
    std::optional<std::string> previous_;
};

// The data rows shared by the LAS benchmarks: 8 curves and `rows` depth
// steps, about 80 bytes a row, with a null every 97th row.
const std::string& las_rows() {
    static const std::string s = [] {
        const int rows = 1'000'000;
        std::string out;
        out.reserve(static_cast<std::size_t>(rows) * 90);
        std::mt19937 rng(1);
        std::uniform_real_distribution<double> d(0, 200);
        char buf[256];
        for (int i = 0; i < rows; ++i) {
            int n = std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", 1000 + i * 0.1524,
                                  d(rng), 2 + d(rng) / 100, d(rng) / 400, d(rng), 40 + d(rng) / 2,
                                  i % 97 == 0 ? -999.25 : 8.5 + d(rng) / 100, d(rng) - 100);
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }();
    return s;
}

// The curves of `las_rows`, and the header of the LAS 2.0 files made of them.
constexpr std::string_view kLasCurves =
    " DEPT.M : d\n GR.API : g\n RHOB.G/C3 : r\n NPHI.V/V : n\n RT.OHMM : t\n DT.US/F : s\n CALI.IN : c\n SP.MV : p\n";
const std::string kLas2Head =
    "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\n" + std::string(kLasCurves) + "~A\n";

// The same rows as a LAS 2.0 file and as LAS 3.0 files (definition and data
// sections of the log group), their values separated by blanks or by commas.
enum class LasKind { V2, V3, V3Comma };
const fs::path& las_file(LasKind kind) {
    static const auto make = [](LasKind k) {
        std::string s;
        if (k == LasKind::V2) {
            s = kLas2Head + las_rows();
        } else {
            s.append("~Version\n VERS. 3.0 : v\n WRAP. NO : w\n DLM. ")
                .append(k == LasKind::V3Comma ? "COMMA" : "SPACE")
                .append(" : d\n~Well\n NULL. -999.25 : n\n~Log_Definition\n")
                .append(kLasCurves)
                .append("~Log_Data | Log_Definition\n");
            std::string rows = las_rows();
            if (k == LasKind::V3Comma) std::replace(rows.begin(), rows.end(), ' ', ',');
            s += rows;
        }
        auto path = scratch() / (k == LasKind::V2 ? "big.las" : k == LasKind::V3 ? "big_v3.las" : "big_v3_commas.las");
        write_text(path, s);
        return path;
    };
    switch (kind) {
        case LasKind::V2: {
            static const fs::path p = make(kind);
            return p;
        }
        case LasKind::V3: {
            static const fs::path p = make(kind);
            return p;
        }
        default: {
            static const fs::path p = make(kind);
            return p;
        }
    }
}

// Reads a file made of `las_rows` in every iteration; `expected` checks
// what the read holds beside its shape (7 curves of 1,000,000 samples).
template <class Check>
void read_rows(benchmark::State& state, const fs::path& p, Check expected) {
    const auto bytes = fs::file_size(p);
    for (auto _ : state) {
        auto r = vz::las::read_file(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        else if (r->curves.size() != 7 || r->depth.size() != 1'000'000 || !expected(*r))
            state.SkipWithError("unexpected shape");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_LasRead(benchmark::State& state) {
    const ThreadCount threads(state);
    read_rows(state, las_file(LasKind::V2), [](const vz::las::LasData&) { return true; });
}
BENCHMARK(BM_LasRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Las3Read(benchmark::State& state) {
    const ThreadCount threads(state);
    read_rows(state, las_file(LasKind::V3), [](const vz::las::LasData&) { return true; });
}
BENCHMARK(BM_Las3Read)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Las3CommaRead(benchmark::State& state) {
    const ThreadCount threads(state);
    read_rows(state, las_file(LasKind::V3Comma), [](const vz::las::LasData& r) { return !r.curves[6].values.empty(); });
}
BENCHMARK(BM_Las3CommaRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The well loader's read of a LAS 2.0 file of 100,000 depth steps and 20
// curves (19 MB): the rows, then a log per curve holding its column.
// "faults" counts the pages a read touches afresh after a first read: each
// read reuses the memory the one before it gave back.
long minor_faults() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}
const fs::path& las_file_of_logs() {
    static const fs::path p = [] {
        std::string s = "~Version\n VERS. 2.0 : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\n DEPT.M : d\n";
        for (int k = 0; k < 20; ++k) s += " C" + std::to_string(k) + ".U : c\n";
        s += "~A\n";
        std::mt19937 rng(3);
        std::normal_distribution<double> d(100, 5);
        char buf[32];
        for (int i = 0; i < 100'000; ++i) {
            s.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%.4f", 500 + i * 0.1524)));
            for (int k = 0; k < 20; ++k)
                s.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, " %.4f", d(rng))));
            s += '\n';
        }
        auto path = scratch() / "logs.las";
        write_text(path, s);
        return path;
    }();
    return p;
}
void BM_LasReadLogs(benchmark::State& state) {
    const ThreadCount threads(state);
    const auto& p = las_file_of_logs();
    benchmark::DoNotOptimize(vz::las::read_logs(p));
    const long before = minor_faults();
    for (auto _ : state) {
        auto r = vz::las::read_logs(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        else if (r->size() != 20) state.SkipWithError("unexpected shape");
        benchmark::DoNotOptimize(r);
    }
    state.counters["faults"] =
        benchmark::Counter(static_cast<double>(minor_faults() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
}
BENCHMARK(BM_LasReadLogs)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same rows separated by commas, in a LAS 2.0 file without a DLM line:
// the reader finds the commas over every row before it reads them.
void BM_LasCommaRowsRead(benchmark::State& state) {
    const ThreadCount threads(state);
    static const fs::path p = [] {
        std::string s(kLas2Head);
        std::string rows = las_rows();
        std::replace(rows.begin(), rows.end(), ' ', ',');
        s += rows;
        auto path = scratch() / "big_commas.las";
        write_text(path, s);
        return path;
    }();
    read_rows(state, p, [](const vz::las::LasData& r) { return !std::isnan(r.curves[0].values[1]); });
}
BENCHMARK(BM_LasCommaRowsRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Values padded with blanks as fixed-width writers pad them: 8 curves, each
// value right-aligned in 26 characters (some 20 blanks between values), in a
// 4 MB file, LAS 2.0 (argument 2) or 3.0 (argument 3). The row tokenizer
// steps over nearly every byte as white space.
//
// The row tokenizer's pace, here and in BM_LasReadRealFiles below: medians of
// five runs pinned to one core of the 8-core development machine, for this
// reader, the reader that first took every encoding and every run of a log
// group (2b25d4f), and the one before it (f297924):
//   BM_LasPaddedRowsRead/2     4.4 ms    12.0 ms    7.8 ms
//   BM_LasPaddedRowsRead/3     4.4 ms    11.6 ms    5.3 ms
//   BM_LasReadRealFiles        1.20 ms    1.40 ms   1.27 ms
void BM_LasPaddedRowsRead(benchmark::State& state) {
    const bool three = state.range(0) == 3;
    const fs::path p = scratch() / (three ? "padded_v3.las" : "padded.las");
    if (!fs::exists(p)) {
        std::string s = std::string("~Version\n VERS. ") + (three ? "3.0" : "2.0") +
                        " : v\n WRAP. NO : w\n~Well\n NULL. -999.25 : n\n~Curve\n DEPT.M : d\n GR.API : g\n"
                        " RHOB.G/C3 : r\n NPHI.V/V : n\n RT.OHMM : t\n DT.US/F : s\n CALI.IN : c\n SP.MV : p\n~A\n";
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> d(0, 200);
        char buf[256];
        for (int i = 0; s.size() < 4'000'000; ++i) {
            int n = std::snprintf(buf, sizeof buf, "%26.4f%26.4f%26.4f%26.4f%26.4f%26.4f%26.4f%26.4f\n",
                                  1000 + i * 0.1524, d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng));
            s.append(buf, static_cast<std::size_t>(n));
        }
        write_text(p, s);
    }
    const auto bytes = fs::file_size(p);
    for (auto _ : state) {
        auto r = vz::las::read_file(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        else if (r->curves.size() != 7) state.SkipWithError("unexpected shape");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LasPaddedRowsRead)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The rows of BM_LasRead from a fixed-width writer whose columns overflow:
// every tenth row runs two of its values together, at a sign ("7.330-19.508",
// split) or with two points ("7.0201130.188", NULL in the two curves it
// stands for), so the reader repairs 100,000 short rows of 1,000,000.
void BM_LasRunOnRowsRead(benchmark::State& state) {
    static const fs::path p = [] {
        std::string s(kLas2Head);
        const std::string& rows = las_rows();
        std::size_t row = 0;
        for (std::size_t at = 0; at < rows.size(); ++row) {
            const std::size_t nl = rows.find('\n', at);
            std::string line = rows.substr(at, nl - at);
            if (row % 10 == 5) {
                // Join the fourth and fifth values: a minus sign in place of
                // the blank, or the fifth value's digits without its blank.
                std::size_t blank = 0;
                for (int k = 0; k < 4; ++k) blank = line.find(' ', blank + 1);
                line[blank] = row % 20 == 5 ? '-' : '1';
            }
            s += line + "\n";
            at = nl + 1;
        }
        auto path = scratch() / "big_run_on.las";
        write_text(path, s);
        return path;
    }();
    read_rows(state, p, [](const vz::las::LasData& r) { return !r.warnings.empty(); });
}
BENCHMARK(BM_LasRunOnRowsRead)->Unit(benchmark::kMillisecond);

// The ten largest LAS files of the shared real-world samples (exports of
// logging tools and test files of other readers), read one after another.
// Skipped when the folder is absent.
const std::vector<fs::path>& real_las_files() {
    static const std::vector<fs::path> files = [] {
        std::vector<std::pair<std::uintmax_t, fs::path>> all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(VZ_SHARED_DATA_DIR) / "las", ec))
            if (e.is_regular_file()) all.emplace_back(e.file_size(), e.path());
        std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        std::vector<fs::path> out;
        for (std::size_t k = 0; k < all.size() && k < 10; ++k) out.push_back(all[k].second);
        return out;
    }();
    return files;
}

void BM_LasReadRealFiles(benchmark::State& state) {
    const auto& files = real_las_files();
    if (files.empty()) {
        state.SkipWithError("the shared samples are absent");
        return;
    }
    std::uintmax_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    for (auto _ : state) {
        for (const auto& f : files) {
            auto r = vz::las::read_file(f);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LasReadRealFiles)->Unit(benchmark::kMillisecond);

// A 3.0 log group of N runs after another section of 1 KB a run (5 MB for
// 5,000 runs), each run a depth alone and depths that break their order
// ("7 / 1 5 / 3 5 / 2 5"): every run has lines to name in its warnings.
void BM_Las3RunsWithLinesToName(benchmark::State& state) {
    const auto runs = static_cast<std::size_t>(state.range(0));
    const fs::path p = scratch() / ("named_runs_" + std::to_string(runs) + ".las");
    if (!fs::exists(p)) {
        std::string s = "~Version\n VERS. 3.0\n~Well\n NULL. -999.25\n~Other\n";
        const std::string text(63, 'x');
        for (std::size_t k = 0; k < runs * 16; ++k) s += text + "\n";
        s += "~Curve\nD.M\nA.u\n";
        for (std::size_t k = 0; k < runs; ++k) s += "~A\n7\n1 5\n3 5\n2 5\n";
        write_text(p, s);
    }
    for (auto _ : state) {
        auto r = vz::las::read_file(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        else if (r->runs.size() + 1 != runs) state.SkipWithError("unexpected runs");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Las3RunsWithLinesToName)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A log, a definition section without curves, then N data sections of the
// log group ("~Ascii / 5 5"), each to pair with its definitions and to leave
// out.
void BM_Las3SectionsWithoutCurves(benchmark::State& state) {
    const auto sections = static_cast<std::size_t>(state.range(0));
    const fs::path p = scratch() / ("empty_runs_" + std::to_string(sections) + ".las");
    if (!fs::exists(p)) {
        std::string s = "~Version\n VERS. 3.0\n~Well\n NULL. -999.25\n~Curve\nD.M\nA.u\n~Ascii\n1 2\n2 3\n~Curve\n";
        for (std::size_t k = 0; k < sections; ++k) s += "~Ascii\n5 5\n";
        write_text(p, s);
    }
    for (auto _ : state) {
        auto r = vz::las::read_file(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Las3SectionsWithoutCurves)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

struct Grid {
    vz::GridGeometry geom;
    vz::Grid2 values;
};

const Grid& grid_4000() {
    static const Grid g = [] {
        Grid out{{461000.0, 5930000.0, 25.0, 25.0, 4000, 4000, 30.0, false}, vz::Grid2(4000, 4000)};
        std::mt19937 rng(2);
        std::uniform_real_distribution<double> d(1500, 2500);
        for (double& v : out.values.data()) v = d(rng);
        return out;
    }();
    return g;
}

void BM_IrapWrite(benchmark::State& state) {
    const auto& g = grid_4000();
    auto p = scratch() / "w.irap";
    for (auto _ : state) {
        auto r = vz::irap::write_classic(p, g.geom, g.values);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IrapWrite)->Unit(benchmark::kMillisecond);

void BM_IrapRead(benchmark::State& state) {
    const auto& g = grid_4000();
    auto p = scratch() / "r.irap";
    if (!fs::exists(p)) (void)vz::irap::write_classic(p, g.geom, g.values);
    for (auto _ : state) {
        auto r = vz::irap::read_classic(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IrapRead)->Unit(benchmark::kMillisecond);

void BM_PointsCsvRead(benchmark::State& state) {
    static const fs::path p = [] {
        std::string s = "x,y,z,porosity,facies,name\n";
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> d(0, 1);
        char buf[160];
        for (int i = 0; i < 1'000'000; ++i) {
            int n = std::snprintf(buf, sizeof buf, "%.3f,%.3f,%.3f,%.4f,%d,w%d\n", 460000 + d(rng) * 5000,
                                  5930000 + d(rng) * 5000, 1500 + d(rng) * 100, d(rng) * 0.3, i % 5, i % 13);
            s.append(buf, static_cast<std::size_t>(n));
        }
        auto path = scratch() / "points.csv";
        write_text(path, s);
        return path;
    }();
    for (auto _ : state) {
        auto r = vz::csv_points::read_file(p, "x", "y", "z");
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1'000'000);
}
BENCHMARK(BM_PointsCsvRead)->Unit(benchmark::kMillisecond);

// A CPS-3 grid of 2000 x 2000 nodes, five values a line, with a "->" line
// before the values (arg 1) or without one (arg 0).
void BM_Cps3Read(benchmark::State& state) {
    const bool arrow = state.range(0) == 1;
    const fs::path p = scratch() / (arrow ? "arrow.cps3grid" : "plain.cps3grid");
    if (!fs::exists(p)) {
        std::string s = "FSASCI 0 1 COMPUTED 0 1e30\nFSATTR 0 0\nFSLIMI 0 49975 0 49975\nFSNROW 2000 2000\n"
                        "FSXINC 25 25\n";
        if (arrow) s += "->Default\n";
        std::mt19937 rng(4);
        std::uniform_real_distribution<double> d(1500, 2500);
        char buf[32];
        for (int k = 0; k < 4'000'000; ++k) {
            const int n = std::snprintf(buf, sizeof buf, "%.4f%c", d(rng), k % 5 == 4 ? '\n' : ' ');
            s.append(buf, static_cast<std::size_t>(n));
        }
        write_text(p, s);
    }
    for (auto _ : state) {
        auto r = vz::cps3::read_grid(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Cps3Read)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// IRAP binary and ZMAP+ grids of 2000 x 2000 nodes (a dome-free random
// surface with 1 % undefined nodes), written and read; and a plain read of
// the IRAP binary file into memory, the disk's pace the binary reader is
// held to (a read of a file in the page cache: a copy of its bytes).
const Grid& grid_2000() {
    static const Grid g = [] {
        Grid out{{461000.0, 5930000.0, 25.0, 25.0, 2000, 2000, 0.0, false}, vz::Grid2(2000, 2000)};
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> d(1500, 2500);
        for (double& v : out.values.data()) v = rng() % 100 == 0 ? NAN : d(rng);
        return out;
    }();
    return g;
}

void grid_counters(benchmark::State& state, const fs::path& p) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(p)));
    state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 4e6, benchmark::Counter::kIsRate);
}

void BM_IrapBinaryWrite(benchmark::State& state) {
    const auto& g = grid_2000();
    auto p = scratch() / "w.gri";
    for (auto _ : state) {
        auto r = vz::irap::write_binary(p, g.geom, g.values);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
    grid_counters(state, p);
}
BENCHMARK(BM_IrapBinaryWrite)->Unit(benchmark::kMillisecond);

const fs::path& irap_binary_2000() {
    static const fs::path p = [] {
        auto path = scratch() / "r.gri";
        (void)vz::irap::write_binary(path, grid_2000().geom, grid_2000().values);
        return path;
    }();
    return p;
}

void BM_IrapBinaryRead(benchmark::State& state) {
    const auto& p = irap_binary_2000();
    for (auto _ : state) {
        auto r = vz::irap::read_binary(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    grid_counters(state, p);
}
BENCHMARK(BM_IrapBinaryRead)->Unit(benchmark::kMillisecond);

// The same file read whole into memory and nothing more.
void BM_IrapBinaryPlainRead(benchmark::State& state) {
    const auto& p = irap_binary_2000();
    for (auto _ : state) {
        auto r = vz::text::read_file(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    grid_counters(state, p);
}
BENCHMARK(BM_IrapBinaryPlainRead)->Unit(benchmark::kMillisecond);

void BM_ZmapWrite(benchmark::State& state) {
    const auto& g = grid_2000();
    auto p = scratch() / "w.zmap";
    for (auto _ : state) {
        auto r = vz::zmap::write_grid(p, g.geom, g.values);
        if (!r) state.SkipWithError(r.error().display().c_str());
    }
    grid_counters(state, p);
}
BENCHMARK(BM_ZmapWrite)->Unit(benchmark::kMillisecond);

void BM_ZmapRead(benchmark::State& state) {
    static const fs::path p = [] {
        auto path = scratch() / "r.zmap";
        (void)vz::zmap::write_grid(path, grid_2000().geom, grid_2000().values);
        return path;
    }();
    for (auto _ : state) {
        auto r = vz::zmap::read_grid(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    grid_counters(state, p);
}
BENCHMARK(BM_ZmapRead)->Unit(benchmark::kMillisecond);

// The IRAP classic reader on the same 2000 x 2000 nodes, the pace the ZMAP+
// reader is held to.
void BM_IrapRead2000(benchmark::State& state) {
    static const fs::path p = [] {
        auto path = scratch() / "r2000.irap";
        (void)vz::irap::write_classic(path, grid_2000().geom, grid_2000().values);
        return path;
    }();
    for (auto _ : state) {
        auto r = vz::irap::read_classic(p);
        if (!r) state.SkipWithError(r.error().display().c_str());
        benchmark::DoNotOptimize(r);
    }
    grid_counters(state, p);
}
BENCHMARK(BM_IrapRead2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
