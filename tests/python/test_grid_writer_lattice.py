"""A grid writer refuses what its reader refuses and says when its format
cannot hold the lattice exactly: the IRAP binary header keeps 32-bit
floats."""

import math
import warnings

import numpy as np
import pytest

import voridez as vz

VALUES = np.arange(12.0).reshape(3, 4)


def write_binary(tmp_path, geometry):
    path = tmp_path / "g.gri"
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vz.Surface.from_numpy(geometry, VALUES).save_irap_binary(path)
    return path, caught


@pytest.mark.parametrize("field", ["xinc", "yinc"])
def test_an_increment_a_float32_holds_as_zero_is_refused_before_a_file_exists(tmp_path, field):
    lattice = dict(xori=0.0, yori=0.0, xinc=10.0, yinc=10.0, ncol=3, nrow=4)
    lattice[field] = 5e-324
    geometry = vz.GridGeometry(**lattice)
    with pytest.raises(ValueError, match=rf"^unsupported: save_irap_binary: {field} is 0.*load_irap_binary would refuse"):
        write_binary(tmp_path, geometry)
    assert not (tmp_path / "g.gri").exists()
    # IRAP classic text holds the same lattice exactly.
    vz.Surface.from_numpy(geometry, VALUES).save_irap_classic(tmp_path / "g.irap")
    assert getattr(vz.Surface.load_irap_classic(tmp_path / "g.irap").geometry, field) == 5e-324


def test_a_lattice_the_header_holds_exactly_writes_without_a_word(tmp_path):
    path, caught = write_binary(tmp_path, vz.GridGeometry(461500.0, 5932000.0, 50.0, 25.0, 3, 4, 30.0, False))
    assert caught == []
    back = vz.Surface.load_irap_binary(path)
    assert back.geometry.node_xy(2, 3) == vz.GridGeometry(461500.0, 5932000.0, 50.0, 25.0, 3, 4, 30.0,
                                                          False).node_xy(2, 3)


@pytest.mark.parametrize(
    "geometry",
    [vz.GridGeometry(461500.0, 5932000.0, -50.0, 25.0, 3, 4, -22.0, False),  # the origin moves to the last column
     vz.GridGeometry(459218.9063, 5924787.1, 50.0, 25.0, 3, 4, 0.0, False)],
    ids=["rotated, negative xinc", "origin between float32s"],
)
def test_a_lattice_the_header_moves_is_told_with_the_largest_shift(tmp_path, geometry):
    path, caught = write_binary(tmp_path, geometry)
    assert [w.category for w in caught] == [vz.GeometryWarning]
    message = str(caught[0].message)
    assert message.startswith("save_irap_binary: the file's 32-bit header cannot hold this lattice exactly")
    told = float(message.split("up to ")[1].split(" ")[0])
    # The shift told is the largest one of any node read back.
    back = vz.Surface.load_irap_binary(path)
    reversed_columns = geometry.xinc < 0
    shifts = []
    for i in range(geometry.ncol):
        for j in range(geometry.nrow):
            x, y = geometry.node_xy(i, j)
            bx, by = back.geometry.node_xy(geometry.ncol - 1 - i if reversed_columns else i, j)
            shifts.append(math.hypot(x - bx, y - by))
    assert told == pytest.approx(max(shifts), rel=1e-9) and told > 0
