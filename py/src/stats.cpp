/*
 * Exposes a computed vz::Stats value to Python as an object whose fields can only be read.
 * new_stats moves a finished value into a new instance of the class that stats_type supplies, and
 * from then on the getters, percentile and repr read that stored value through stats(self). The
 * field getters return numbers already computed, while percentile works from the stored values at
 * each call. geomean stands apart: it takes its own list and touches no instance.
 */
#include "stats.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "foundation/format.hpp"
#include "frame/frame.hpp"

namespace vz::py {

namespace {

constexpr const char* kDoc =
    "Summary statistics over defined (non-NaN) values. Read-only: every field is\n"
    "a getter; arbitrary quantiles come from [`Stats::percentile`].";

const vz::Stats& stats(PyObject* self) { return payload<vz::Stats>(self); }

// Kept apart from `field`, which accepts only double members, so that Python receives an integer.
PyResult<std::uint64_t> count(PyObject* self) { return stats(self).count; }

template <double vz::Stats::*Field>
PyResult<double> field(PyObject* self) {
    // Field is fixed at compile time, so each getter registered below is its own instantiation:
    // `field<&vz::Stats::p10>` reads p10 and nothing else.
    return stats(self).*Field;
}

PyResult<double> percentile(PyObject* self, const Args& a) {
    // p is a fraction: the 25th percentile is asked for with 0.25, not 25. It is converted first,
    // so a bad argument is an error even when there are no values.
    VZ_ASSIGN_OR_RETURN(double p, a.get<double>("p"));
    const vz::Stats& s = stats(self);
    // No values, or no fraction to ask for: no answer.
    if (std::isnan(p) || s.values.empty()) return std::numeric_limits<double>::quiet_NaN();
    return s.percentile(p);
}

PyResult<double> geomean(const Args& a) {
    VZ_ASSIGN_OR_RETURN(std::vector<double> values, a.get<std::vector<double>>("values"));
    return vz::Stats::geomean(values);
}

PyResult<std::string> repr(PyObject* self) {
    const vz::Stats& s = stats(self);
    return fmt::format("Stats(count={}, mean={}, min={}, max={}, p50={})", s.count, num(s.mean), num(s.min),
                       num(s.max), num(s.p50));
}

}  // namespace

PyResult<PyTypeObject*> stats_type() {
    static TypeCell cell;
    return cell.get([] {
        return ClassDef::of<vz::Stats>("Stats", kDoc)
            .getter<&count>("count", "Number of defined (non-NaN) values.")
            .getter<&field<&vz::Stats::mean>>("mean", "Arithmetic mean of the defined values (NaN when there are none).")
            .getter<&field<&vz::Stats::min>>("min", "Smallest defined value (NaN when there are none).")
            .getter<&field<&vz::Stats::max>>("max", "Largest defined value (NaN when there are none).")
            .getter<&field<&vz::Stats::std>>("std", "Standard deviation of the defined values (NaN when there are none).")
            .getter<&field<&vz::Stats::sum>>("sum", "Sum of the defined values (0 when there are none).")
            .getter<&field<&vz::Stats::p10>>("p10", "10th percentile of the defined values.")
            .getter<&field<&vz::Stats::p50>>("p50", "Median (50th percentile) of the defined values.")
            .getter<&field<&vz::Stats::p90>>("p90", "90th percentile of the defined values.")
            .method<&percentile>("percentile($self, p)\n--\n\nArbitrary percentile, `p` in `[0, 1]`.")
            .static_method<&geomean>(
                "geomean(values)\n--\n\n"
                "Geometric mean of positive, non-NaN `values` \xe2\x80\x94 the natural average for\n"
                "log-normal quantities such as permeability. Static: `Stats.geomean([...])`.")
            .repr<&repr>();
    });
}

PyResult<Ref> new_stats(vz::Stats s) {
    // An instance needs its class, so a failure to build the class is returned here and s is
    // dropped.
    VZ_ASSIGN_OR_RETURN(PyTypeObject * type, stats_type());
    return create_instance(type, std::move(s));
}

}  // namespace vz::py
