#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include <fmt/format.h>

#include "gridding/grid.hpp"
#include "gridding/mincurv/operator.hpp"

namespace vz::gridding {

ToolsResult<Array2> min_curvature(std::span<const Sample> samples, const Lattice& lattice) {
    // A sample with a non-finite coordinate or value would spread NaN over the
    // whole surface; such samples are left out, and without any other the
    // failure says which the samples lacked.
    if (const SampleTally tally = tally_samples(samples); tally.usable() == 0)
        return std::unexpected(no_usable_samples("min_curvature", tally));
    if (lattice.ncol == 0 || lattice.nrow == 0)
        return Array2::filled(lattice.ncol, lattice.nrow, std::numeric_limits<double>::quiet_NaN());
    std::vector<Sample> usable;
    usable.reserve(samples.size());
    for (const Sample& s : samples)
        if (finite_sample(s)) usable.push_back(s);
    if (lattice.ncol < 2 || lattice.nrow < 2) return min_curvature_line(usable, lattice);
    std::vector<std::array<double, 2>> positions(usable.size());
    std::vector<double> z(usable.size());
    for (std::size_t k = 0; k < usable.size(); ++k) {
        positions[k] = {usable[k][0], usable[k][1]};
        z[k] = usable[k][2];
    }
    usable = {};
    try {
        VZ_ASSIGN_OR_RETURN(MinCurvatureOperator op, MinCurvatureOperator::factor(lattice, positions));
        return op.solve(z);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ToolsError::invalid_argument(
            fmt::format("min_curvature: the work of the {} x {} lattice does not fit in memory", lattice.ncol,
                        lattice.nrow)));
    }
}

}  // namespace vz::gridding
