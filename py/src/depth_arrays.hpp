#pragma once
/// Depth arguments that are one number or many: `tvd`, `xyz` and
/// `md_at_tvd` of `Well` and `Sidetrack`, and `LogView.at_md_many`, take a
/// number (answered as before: a float or None) or many (a numpy array of
/// any shape, a flat list or tuple), answered by a new float64 numpy array of
/// the same shape, NaN where there is no answer (`xyz`: the shape with a
/// last axis of 3).

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/trajectory.hpp"
#include "frame/frame.hpp"

/// The help-text lines of the members that take many depths.
#define VZ_DEPTHS_DOC                                                                  \
    "\nGiven many depths (a numpy array of any shape, a list), returns\n" \
    "a float64 numpy array of the same shape, NaN where there is no answer."
#define VZ_POSITIONS_DOC                                                               \
    "\nGiven many depths (a numpy array of any shape, a list), returns\n" \
    "a float64 numpy array of that shape and a last axis of 3, NaN where there is\n"   \
    "no position."

namespace vz::py {

/// A converted depth argument.
struct Depths {
    /// Set for one number (a Python number, a numpy scalar or a 0-d array).
    std::optional<double> scalar;
    /// The numbers of an array-like argument in C order, and its shape.
    std::vector<double> values;
    Ref shape;
    Ref np;
};

/// The argument `name` of `a`: a `str` or `bytes`, or anything that is no
/// sequence and exports no buffer, is one number and converts as before
/// (the TypeError naming the argument); an object that exports a buffer (a
/// numpy array, array.array) goes through `numpy.asarray(..., dtype=
/// "float64")` and keeps its shape (numpy's own errors for what it cannot
/// convert); another sequence is read item by item as a flat list of numbers
/// (the sequence argument's TypeError naming the argument). `what` names the
/// call in the ImportError of a missing numpy.
PyResult<Depths> depths_arg(const Args& a, std::string_view name, std::string_view what);

/// A float64 array of the argument's shape holding `values` (one per depth).
PyResult<Ref> depths_array(const Depths& d, std::span<const double> values);

/// A float64 array of the argument's shape and a last axis of 3 holding
/// `points` (one per depth).
PyResult<Ref> points_array(const Depths& d, std::span<const Xyz> points);

/// `t`'s TVD (z, positive down) at every depth, NaN where it has none or
/// `t` is null.
std::vector<double> tvds_at(const Trajectory* t, std::span<const double> md);
/// `t`'s (x, y, elevation) at every depth, NaN where it has none or `t` is
/// null.
std::vector<Xyz> xyzs_at(const Trajectory* t, std::span<const double> md);
/// `t`'s measured depth at every TVD, NaN where it has none or `t` is null.
std::vector<double> mds_at(const Trajectory* t, std::span<const double> tvd);

}  // namespace vz::py
