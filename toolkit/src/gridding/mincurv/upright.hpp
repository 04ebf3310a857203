#pragma once
/// The lattice the minimum-curvature surface is solved on: the same nodes
/// described from one corner, however the caller described them, and the
/// surface put back in the caller's order of nodes.

#include "gridding/grid.hpp"
#include "gridding/lattice.hpp"

namespace vz::gridding::mincurv {

/// The lattice solved: the asked one described from the corner whose
/// columns run within half a right angle of east and whose rows run a
/// right angle counter-clockwise of them (both increments positive and
/// yflip unset, or a description whose rows already run so, a negative
/// yinc with yflip set, kept as it is); and how its nodes are the asked ones: its columns run along
/// the asked rows (`swap`), and the asked columns' or rows' indices run end
/// for end (`flip_i`, `flip_j`). The same nodes however they are described,
/// so the surface is a property of the picks and the nodes, not of the
/// corner the lattice is described from: a sequential rule (the groups,
/// taken in the order of their nodes) would otherwise meet the same picks
/// in another order.
struct Upright {
    Lattice lattice;
    bool swap = false, flip_i = false, flip_j = false;
};

Upright upright(const Lattice& g);

/// `a`, solved on `u.lattice`, in the asked lattice's order of nodes.
Array2 turn_back(Array2 a, const Upright& u);

}  // namespace vz::gridding::mincurv
