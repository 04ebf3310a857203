// `Surface` analysis: thickness, areas above and below a level, the volume
// between two surfaces, the hypsometric curve, dip, smoothing and the filling
// of undefined nodes. Arguments are converted (and a method parsed) before
// the receiver is resolved; the long passes run with the interpreter lock
// released while the receiver and its project stay under shared access.

#include "frame/builders.hpp"
#include "surface.hpp"

namespace vz::py {

namespace {

// Both objects are held under shared access before either is resolved, and the core step runs in
// the inner of two nested `with_resolved` calls, the one place where both surfaces are in reach.
// With top 1000 and base 1030 at a node the result is 30; with the roles swapped it is -30, or 0
// when `clamp_zero` is set.
PyResult<Ref> thickness(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(SurfaceArg base, a.get<SurfaceArg>("base"));
    VZ_ASSIGN_OR_RETURN(bool clamp_zero, a.get_or<bool>("clamp_zero", false));
    return wrap_surface(with_resolved(me->source, [&](const vz::Surface& top) {
        return with_resolved(base->source, [&](const vz::Surface& b) { return top.thickness(b, clamp_zero); });
    }));
}

// The core member is a template argument, so `area_above` and `area_below` share this body and
// still register as two separate functions. The core call returns a plain double, so only access,
// conversion or resolution can fail here.
template <double (vz::Surface::*Fn)(double) const>
PyResult<double> area(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(double depth, a.get<double>("depth"));
    return with_resolved(me->source, [&](const vz::Surface& s) { return (s.*Fn)(depth); });
}

PyResult<double> volume_between(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(SurfaceArg base, a.get<SurfaceArg>("base"));
    // Two layers of failure are taken apart here: the macro returns early when either surface
    // can't be resolved, and `r` keeps the core's own verdict, such as unequal geometries. That
    // verdict becomes a Python error only in `from_core`, after `allow_threads` has ended, because
    // Python objects must not be touched while the lock is released.
    VZ_ASSIGN_OR_RETURN(Result<double> r, with_resolved(me->source, [&](const vz::Surface& top) {
                            return with_resolved(base->source, [&](const vz::Surface& b) {
                                return allow_threads([&] { return top.volume_between(b); });
                            });
                        }));
    return from_core(std::move(r));
}

PyResult<Ref> hypsometry(PyObject* self, const Args&) {
    // The curve leaves the step as a value, so the Python list is built after shared access to the
    // surface has ended.
    VZ_ASSIGN_OR_RETURN(auto curve, with_surface(self, [](const vz::Surface& s) { return s.hypsometry(); }));
    return list_of_pairs(curve);
}

// Shared body of the passes without arguments, `dip_angle` and `dip_azimuth`. With nothing to
// convert, `with_surface` can take access and resolve in one go.
template <vz::Surface (vz::Surface::*Fn)() const>
PyResult<Ref> released_pass(PyObject* self, const Args&) {
    return wrap_surface(
        with_surface(self, [](const vz::Surface& s) { return allow_threads([&] { return (s.*Fn)(); }); }));
}

PyResult<Ref> smooth(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    // Converted while the interpreter lock is held; the released pass below then reads only this
    // plain integer and the resolved surface.
    VZ_ASSIGN_OR_RETURN(std::uint64_t radius, a.get_or<std::uint64_t>("radius", 1));
    return wrap_surface(with_resolved(
        me->source, [&](const vz::Surface& s) { return allow_threads([&] { return s.smooth(radius); }); }));
}

PyResult<Ref> extrapolate(PyObject* self, const Args& a) {
    VZ_ASSIGN_OR_RETURN(auto me, surface_shared(self));
    VZ_ASSIGN_OR_RETURN(std::string text, a.get_or<std::string>("method", "nearest"));
    // An unknown method word ends the call here, before the surface is resolved or the lock
    // released.
    VZ_ASSIGN_OR_RETURN(GriddingMethod method, parse_gridding_method(text));
    return wrap_surface(with_resolved(
        me->source, [&](const vz::Surface& s) { return allow_threads([&] { return s.extrapolate(method); }); }));
}

}  // namespace

// The signature line at the head of each docstring repeats the defaults given to `get_or` in the
// functions above (`clamp_zero` false, `radius` 1, `method` nearest), so a changed default has to
// be changed in both places.
void add_surface_analysis(ClassDef& def) {
    def.method<&thickness>(
           "thickness($self, base, clamp_zero=False)\n--\n\n"
           "`base - top`, optionally clamped at zero (negative thickness \xe2\x86\x92 0).\n"
           "Works as `top.thickness(base)` and, through Python's normal unbound\n"
           "method protocol, as `Surface.thickness(top, base)`.")
        .method<&area<&vz::Surface::area_above>>(
            "area_above($self, depth)\n--\n\nAreal extent of nodes whose value is `>= depth`.")
        .method<&area<&vz::Surface::area_below>>(
            "area_below($self, depth)\n--\n\nAreal extent of nodes whose value is `<= depth`.")
        .method<&volume_between>(
            "volume_between($self, base)\n--\n\nVolume between this surface and `base` (equal geometry required).")
        .method<&hypsometry>(
            "hypsometry($self)\n--\n\nThe hypsometric curve as `[(depth, area), \xe2\x80\xa6]`, ascending.")
        .method<&released_pass<&vz::Surface::dip_angle>>(
            "dip_angle($self)\n--\n\nGeological dip angle in degrees, derived in the surface's world frame.")
        .method<&released_pass<&vz::Surface::dip_azimuth>>(
            "dip_azimuth($self)\n--\n\nDown-dip azimuth in degrees clockwise from North. Flat nodes are NaN.")
        .method<&smooth>(
            "smooth($self, radius=1)\n--\n\n"
            "NaN-aware square-window moving average. The original NaN mask is\n"
            "preserved; the returned surface is detached and primary-only.")
        .method<&extrapolate>(
            "extrapolate($self, method=\"nearest\")\n--\n\n"
            "Fill only the undefined (NaN) nodes of this surface from its defined ones\n"
            "with one of the gridding methods (`\"nearest\"`, `\"idw\"` or\n"
            "`\"min_curvature\"`); defined nodes keep their values. Returns a new surface.");
}

}  // namespace vz::py
