#include "io/irap_binary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "foundation/format.hpp"
#include "io/grid_value_count.hpp"
#include "io/text.hpp"

namespace vz::irap {

namespace {

constexpr std::string_view kReader = "IRAP binary";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kUndefinedOut = 1.0e30f;

std::uint32_t big_endian(std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

std::uint32_t load_u32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return big_endian(v);
}
std::int32_t load_i32(const char* p) { return static_cast<std::int32_t>(load_u32(p)); }
float load_f32(const char* p) { return std::bit_cast<float>(load_u32(p)); }

void store_u32(char* p, std::uint32_t v) {
    v = big_endian(v);
    std::memcpy(p, &v, 4);
}
void store_f32(char* p, float v) { store_u32(p, std::bit_cast<std::uint32_t>(v)); }

/// A node value as read: the format's undefined value (magnitude 1e30 and
/// more, so infinities too), NaN and IRAP classic's 9999900 are NaN.
[[gnu::always_inline]] inline double node_value(const char* p) {
    const double d = load_f32(p);
    return std::fabs(d) < 1e30 && d != 9999900.0 ? d : kNaN;
}

#if defined(__SSE2__)
/// Four big-endian float32 values at `p` as a vector (SSE2 has no byte
/// shuffle: the bytes of each half-word swap, then the half-words).
inline __m128 load4(const char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return _mm_castsi128_ps(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1));
}

/// The node values of four float32 `f` stored at `to`: widened, the
/// undefined ones NaN, as `node_value` does.
inline void store4(double* to, __m128 f) {
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const auto finish = [&](__m128d d) {
        const __m128d ok = _mm_and_pd(_mm_cmplt_pd(_mm_and_pd(d, abs_mask), _mm_set1_pd(1e30)),
                                      _mm_cmpneq_pd(d, _mm_set1_pd(9999900.0)));
        return _mm_or_pd(_mm_and_pd(ok, d), _mm_andnot_pd(ok, _mm_set1_pd(kNaN)));
    };
    _mm_storeu_pd(to, finish(_mm_cvtps_pd(f)));
    _mm_storeu_pd(to + 2, finish(_mm_cvtps_pd(_mm_movehl_ps(f, f))));
}
#endif

/// Places `rows` rows of float32 values, row r starting at `first + r *
/// stride`, as rows j0, j0 + 1, ... of the column-outer array `out` of
/// `nrow` rows. The columns go a tile at a time, so that the pages written
/// stay few enough for the address cache; within a tile four rows go at a
/// time: four values of each, transposed, give four columns a run of four
/// rows each.
void place_rows(const char* first, std::size_t stride, std::size_t rows, std::size_t j0, std::size_t ncol,
                std::size_t nrow, double* out) {
    constexpr std::size_t kTile = 64;
    for (std::size_t i0 = 0; i0 < ncol; i0 += kTile) {
        const std::size_t end = std::min(ncol, i0 + kTile);
        std::size_t r0 = 0;
#if defined(__SSE2__)
        for (; r0 + 4 <= rows; r0 += 4) {
            const char* p = first + r0 * stride;
            double* to = out + j0 + r0;
            std::size_t i = i0;
            for (; i + 4 <= end; i += 4) {
                __m128 a = load4(p + 4 * i), b = load4(p + stride + 4 * i), c = load4(p + 2 * stride + 4 * i),
                       d = load4(p + 3 * stride + 4 * i);
                _MM_TRANSPOSE4_PS(a, b, c, d);
                store4(to + i * nrow, a);
                store4(to + (i + 1) * nrow, b);
                store4(to + (i + 2) * nrow, c);
                store4(to + (i + 3) * nrow, d);
            }
            for (; i < end; ++i)
                for (std::size_t k = 0; k < 4; ++k) to[i * nrow + k] = node_value(p + k * stride + 4 * i);
        }
#endif
        for (; r0 < rows; ++r0)
            for (std::size_t i = i0; i < end; ++i) out[i * nrow + j0 + r0] = node_value(first + r0 * stride + 4 * i);
    }
}

Error framing(std::uint64_t record, std::uint64_t offset, std::int64_t before, std::int64_t after) {
    return Error::parse(
        fmt::format("IRAP binary: record {} at byte {} is framed by {} and {} bytes", record, offset, before, after));
}

Error bad_length(std::uint64_t record, std::uint64_t offset, std::int64_t mark, std::string_view why) {
    return Error::parse(
        fmt::format("IRAP binary: record {} at byte {} gives a length of {} bytes, {}", record, offset, mark, why));
}

/// The data records of `bytes` (the file after its header) walked one by
/// one: their values are moved to the front of `bytes`, so that the first
/// `count` values lie there in file order. Returns how many values the
/// records hold in all (more than `count` when records follow the last
/// node; whole records only, and only while they are framed right); a file
/// that ends before `count` values is the missing-values error, a record
/// whose marks disagree before that a framing error.
Result<std::uint64_t> gather_records(std::span<char> bytes, std::uint64_t count, std::uint64_t ncol,
                                     std::uint64_t nrow) {
    std::uint64_t pos = 0, found = 0, record = 4;
    const std::uint64_t size = bytes.size();
    while (pos + 4 <= size) {
        const std::int64_t mark = load_i32(bytes.data() + pos);
        const std::uint64_t body = pos + 4;
        const bool whole = mark >= 0 && mark % 4 == 0 && body + static_cast<std::uint64_t>(mark) + 4 <= size;
        if (found >= count) {
            // After the last node: whole, well-framed records of values are
            // counted as surplus; anything else ends the count in silence.
            if (!whole || load_i32(bytes.data() + body + mark) != mark) break;
            found += static_cast<std::uint64_t>(mark) / 4;
        } else {
            const std::uint64_t offset = kBinaryHeaderBytes + pos;
            if (mark < 0 || mark % 4 != 0) return fail(bad_length(record, offset, mark, "no whole number of values"));
            if (!whole) {
                // A record running past the end of the file that claims more
                // values than the grid still needs lies about its length
                // (writers never put more); otherwise the file was cut
                // short, and the values it still holds count as found.
                if (static_cast<std::uint64_t>(mark) / 4 > count - found)
                    return fail(bad_length(record, offset, mark, "past the end of the file"));
                found += (size - body) / 4;
                break;
            }
            const std::int64_t after = load_i32(bytes.data() + body + mark);
            if (after != mark) return fail(framing(record, kBinaryHeaderBytes + pos, mark, after));
            const std::uint64_t values = static_cast<std::uint64_t>(mark) / 4;
            const std::uint64_t take = std::min(values, count - found);
            std::memmove(bytes.data() + 4 * found, bytes.data() + body, static_cast<std::size_t>(4 * take));
            found += values;
        }
        pos = body + static_cast<std::uint64_t>(mark) + 4;
        ++record;
    }
    if (found < count) return fail(grid_values::missing(kReader, ncol, nrow, found));
    return found;
}

/// The number of values in each record when `bytes` (the file after its
/// header) is `rows` well-framed records of one length and nothing more: the
/// layout of a file written a row a record, whatever its header says.
std::optional<std::uint64_t> row_record_values(std::span<const char> bytes, std::uint64_t rows) {
    std::uint64_t pos = 0, records = 0;
    std::int64_t length = -1;
    const std::uint64_t size = bytes.size();
    while (pos + 4 <= size) {
        const std::int64_t mark = load_i32(bytes.data() + pos);
        if (mark <= 0 || mark % 4 != 0 || (length >= 0 && mark != length)) return std::nullopt;
        if (pos + 8 + static_cast<std::uint64_t>(mark) > size ||
            load_i32(bytes.data() + pos + 4 + mark) != mark)
            return std::nullopt;
        length = mark;
        pos += static_cast<std::uint64_t>(mark) + 8;
        if (++records > rows) return std::nullopt;
    }
    if (pos != size || records != rows) return std::nullopt;
    return static_cast<std::uint64_t>(length) / 4;
}

/// The common file: one record a row, read a block of rows at a time
/// straight into the lattice. None when a record is not one row (the
/// caller then reads the file the general way).
Result<bool> read_row_records(const text::InputFile& f, std::size_t ncol, std::size_t nrow, double* out) {
    const std::size_t row_bytes = 4 * ncol + 8;
    const std::size_t rows_per_block = std::clamp<std::size_t>((std::size_t{1} << 19) / row_bytes, 1, nrow);
    const std::unique_ptr<char[]> block(new char[rows_per_block * row_bytes]);
    const auto mark = static_cast<std::int32_t>(4 * ncol);
    for (std::size_t j0 = 0; j0 < nrow; j0 += rows_per_block) {
        const std::size_t rows = std::min(rows_per_block, nrow - j0);
        const std::size_t want = rows * row_bytes;
        VZ_ASSIGN_OR_RETURN(const std::size_t got, f.read_at(kBinaryHeaderBytes + j0 * row_bytes, block.get(), want));
        if (got < want) return false;  // the file changed since its size was taken
        for (std::size_t r = 0; r < rows; ++r) {
            const char* row = block.get() + r * row_bytes;
            if (load_i32(row) != mark || load_i32(row + row_bytes - 4) != mark) return false;
        }
        place_rows(block.get() + 4, row_bytes, rows, j0, ncol, nrow, out);
    }
    return true;
}

/// Values in whole records after the last row of a one-row-a-record file.
Result<std::uint64_t> surplus_values(const text::InputFile& f, std::uint64_t from) {
    const std::uint64_t size = f.size();
    if (size <= from) return std::uint64_t{0};
    std::string rest(static_cast<std::size_t>(size - from), '\0');
    VZ_ASSIGN_OR_RETURN(const std::size_t got, f.read_at(from, rest.data(), rest.size()));
    rest.resize(got);
    // No node is left to take: every whole record is surplus.
    return gather_records(rest, 0, 0, 0);
}

Error header_cut(std::size_t bytes) {
    return Error::parse(fmt::format("IRAP binary: the file ends inside its header ({} bytes)", bytes));
}

}  // namespace

Result<SurfaceData> read_binary(const std::filesystem::path& path, std::vector<std::string>* warnings) {
    VZ_ASSIGN_OR_RETURN(const text::InputFile f, text::InputFile::open(path));
    char head[kBinaryHeaderBytes];
    VZ_ASSIGN_OR_RETURN(const std::size_t got, f.read_at(0, head, sizeof head));
    if (got >= 4 && load_i32(head) != 32) {
        if (std::string_view(head, got).find("-996") != std::string_view::npos)
            return fail(Error::parse("IRAP binary: the file is IRAP classic text; load_irap_classic reads it"));
        return fail(Error::parse(fmt::format(
            "IRAP binary: the file does not open with the header record of an IRAP binary grid ({} bytes holding "
            "-996, found a record of {})",
            32, load_i32(head))));
    }
    if (got >= 8 && load_i32(head + 4) != -996)
        return fail(Error::parse(fmt::format("IRAP binary: expected id -996, got {}", load_i32(head + 4))));
    if (got < sizeof head) return fail(header_cut(got));
    struct Record {
        std::size_t at, bytes;
    };
    for (const auto& [r, rec] : {std::pair{1, Record{0, 32}}, {2, Record{40, 16}}, {3, Record{64, 28}}}) {
        const std::int32_t before = load_i32(head + rec.at), after = load_i32(head + rec.at + 4 + rec.bytes);
        if (before != static_cast<std::int32_t>(rec.bytes) || after != before)
            return fail(Error::parse(fmt::format("IRAP binary: header record {} is framed by {} and {} bytes, expected {}",
                                                 r, before, after, rec.bytes)));
    }
    const std::int32_t nrow_mark = load_i32(head + 8), ncol_mark = load_i32(head + 44);
    if (ncol_mark < 0 || nrow_mark < 0)
        return fail(Error::parse(
            fmt::format("IRAP binary: negative node count (ncol={}, nrow={})", ncol_mark, nrow_mark)));
    if (ncol_mark == 0 || nrow_mark == 0)
        return fail(Error::parse(fmt::format("IRAP binary: zero node count (ncol={}, nrow={})", ncol_mark, nrow_mark)));
    const auto ncol = static_cast<std::uint64_t>(ncol_mark), nrow = static_cast<std::uint64_t>(nrow_mark);
    const std::uint64_t count = ncol * nrow;  // below 2^62: no overflow
    if (count > kMaxGridNodes)
        return fail(Error::parse(fmt::format("IRAP binary: grid (ncol={}, nrow={}) is too large", ncol, nrow)));

    const double xinc = load_f32(head + 28), yinc = load_f32(head + 32);
    const GridGeometry geom{load_f32(head + 12), load_f32(head + 20), std::fabs(xinc), std::fabs(yinc), ncol, nrow,
                            load_f32(head + 48), yinc < 0};
    VZ_TRY(grid_values::check_lattice(kReader, geom, {"xmin", "ymin", "xinc", "yinc", "rotation"}));
    const std::size_t nc = static_cast<std::size_t>(ncol), nr = static_cast<std::size_t>(nrow);
    const std::uint64_t body = f.size() > kBinaryHeaderBytes ? f.size() - kBinaryHeaderBytes : 0;

    // The lattice is allocated only once the file is known to hold its
    // values: it is never larger than twice the file.
    std::uint64_t found = count;
    std::vector<double> data;
    bool read = false;
    if (body / nrow >= 4 * ncol + 8) {
        data.resize(nc * nr);
        VZ_ASSIGN_OR_RETURN(read, read_row_records(f, nc, nr, data.data()));
        if (read && warnings) {
            VZ_ASSIGN_OR_RETURN(const std::uint64_t more, surplus_values(f, kBinaryHeaderBytes + nrow * (4 * ncol + 8)));
            found += more;
        }
    }
    if (!read) {
        // Records of any length: the whole body is read (it is the file),
        // its values gathered in file order, then placed.
        std::string bytes(static_cast<std::size_t>(body), '\0');
        VZ_ASSIGN_OR_RETURN(const std::size_t n, f.read_at(kBinaryHeaderBytes, bytes.data(), bytes.size()));
        bytes.resize(n);
        // A row a record, each of another length than the header's column
        // count: the header is wrong, and reading its count of values a row
        // would shear every row after the first.
        if (const auto per_record = row_record_values(bytes, nrow); per_record && *per_record != ncol)
            return fail(Error::parse(fmt::format(
                "IRAP binary: the header gives {} columns, but the file holds its {} rows as records of {} values",
                ncol, nrow, *per_record)));
        VZ_ASSIGN_OR_RETURN(found, gather_records(bytes, count, ncol, nrow));
        data.resize(nc * nr);
        const std::size_t rows_per_block = std::clamp<std::size_t>((std::size_t{1} << 17) / nc, 1, nr);
        for (std::size_t j0 = 0; j0 < nr; j0 += rows_per_block)
            place_rows(bytes.data() + 4 * j0 * nc, 4 * nc, std::min(rows_per_block, nr - j0), j0, nc, nr, data.data());
    }
    VZ_ASSIGN_OR_RETURN(SurfaceData grid, SurfaceData::make(geom, Grid2(nc, nr, std::move(data))));
    if (found > count && warnings) warnings->push_back(grid_values::surplus(kReader, ncol, nrow, found));
    return grid;
}

namespace {

// The farthest any node of `a` lies from the same node of `b`: both lattices
// are affine maps of (i, j), so their difference is too, and its largest
// length over the lattice is at one of the four corners.
double largest_node_shift(const GridGeometry& a, const GridGeometry& b) {
    double most = 0.0;
    for (std::uint64_t i : {std::uint64_t{0}, a.ncol - 1})
        for (std::uint64_t j : {std::uint64_t{0}, a.nrow - 1}) {
            const auto [ax, ay] = a.node_xy(i, j);
            const auto [bx, by] = b.node_xy(i, j);
            most = std::max(most, std::hypot(ax - bx, ay - by));
        }
    return most;
}

}  // namespace

Result<std::string> binary_bytes(const GridGeometry& g, const Grid2& values, std::vector<std::string>* notes) {
    constexpr std::string_view kOp = "save_irap_binary";
    VZ_TRY(grid_values::check_shape(kOp, g, values));
    if (g.ncol == 0 || g.nrow == 0)
        return fail(Error::unsupported(fmt::format(
            "{}: the grid has no nodes (ncol={}, nrow={}); an IRAP binary grid holds one at least", kOp, g.ncol, g.nrow)));
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (g.nrow > kMax || g.ncol > (kMax - 8) / 4)
        return fail(Error::out_of_range(
            fmt::format("{}: grid (ncol={}, nrow={}) is too large for IRAP binary", kOp, g.ncol, g.nrow)));
    VZ_TRY(checked_node_count(g, kOp));
    const double yinc = g.yflip ? -g.yinc : g.yinc;
    const double xmax = g.xori + static_cast<double>(g.ncol - 1) * g.xinc;
    const double ymax = g.yori + static_cast<double>(g.nrow - 1) * g.yinc;
    struct Field {
        const char* name;
        double value;
    };
    const Field fields[] = {{"xori", g.xori}, {"xmax", xmax}, {"yori", g.yori},         {"ymax", ymax},
                            {"xinc", g.xinc}, {"yinc", yinc}, {"rotation", g.rotation_deg}};
    float f32[std::size(fields)];
    for (std::size_t k = 0; k < std::size(fields); ++k) {
        const double v = fields[k].value;
        if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
            return fail(Error::out_of_range(
                fmt::format("{}: {} {} does not fit in a float32", kOp, fields[k].name, num(v))));
        f32[k] = static_cast<float>(v);
    }
    // The lattice a reader makes of the header: what it refuses (an
    // increment that is 0 as a float32) is refused before a file exists, and
    // where it places the nodes elsewhere the caller is told by how much.
    const GridGeometry stored{f32[0], f32[2], std::fabs(f32[4]), std::fabs(f32[5]), g.ncol, g.nrow, f32[6], f32[5] < 0};
    if (auto fault = lattice_fault(stored, {"xori", "yori", "xinc", "yinc", "rotation"}))
        return fail(Error::unsupported(fmt::format(
            "{}: {} as the file's 32-bit numbers hold it; load_irap_binary would refuse the file", kOp, *fault)));
    if (notes) {
        if (const double moved = largest_node_shift(g, stored); moved > 0.0)
            notes->push_back(fmt::format(
                "{}: the file's 32-bit header cannot hold this lattice exactly: its nodes move by up to {} (in the "
                "lattice's units)",
                kOp, num(moved)));
    }
    const std::size_t nc = values.ncol(), nr = values.nrow();
    const std::size_t row_bytes = 4 * nc + 8;
    std::string out(static_cast<std::size_t>(kBinaryHeaderBytes) + nr * row_bytes, '\0');
    char* p = out.data();
    const auto record = [&](std::uint32_t bytes, auto&& fill) {
        store_u32(p, bytes);
        fill(p + 4);
        store_u32(p + 4 + bytes, bytes);
        p += bytes + 8;
    };
    record(32, [&](char* q) {
        store_u32(q, static_cast<std::uint32_t>(-996));
        store_u32(q + 4, static_cast<std::uint32_t>(nr));
        for (std::size_t k = 0; k < 6; ++k) store_f32(q + 8 + 4 * k, f32[k]);
    });
    record(16, [&](char* q) {
        store_u32(q, static_cast<std::uint32_t>(nc));
        store_f32(q + 4, f32[6]);
        store_f32(q + 8, f32[0]);
        store_f32(q + 12, f32[2]);
    });
    record(28, [](char*) {});
    // Rows go out a block at a time: each column gives its run of rows from
    // consecutive doubles.
    const double* data = values.values().data();
    const auto mark = static_cast<std::uint32_t>(4 * nc);
    constexpr std::size_t kBlock = 64;
    for (std::size_t j0 = 0; j0 < nr; j0 += kBlock) {
        const std::size_t rows = std::min(kBlock, nr - j0);
        char* first = p + j0 * row_bytes;
        for (std::size_t r = 0; r < rows; ++r) {
            store_u32(first + r * row_bytes, mark);
            store_u32(first + r * row_bytes + row_bytes - 4, mark);
        }
        for (std::size_t i = 0; i < nc; ++i) {
            const double* column = data + i * nr + j0;
            char* q = first + 4 + 4 * i;
            for (std::size_t r = 0; r < rows; ++r) {
                const double v = column[r];
                store_f32(q + r * row_bytes, std::fabs(v) < 1e30 ? static_cast<float>(v) : kUndefinedOut);
            }
        }
    }
    return out;
}

Result<void> write_binary(const std::filesystem::path& path, const GridGeometry& geom, const Grid2& values,
                          std::vector<std::string>* notes) {
    VZ_ASSIGN_OR_RETURN(const std::string bytes, binary_bytes(geom, values, notes));
    return text::write_file_atomically(path, bytes);
}

}  // namespace vz::irap
