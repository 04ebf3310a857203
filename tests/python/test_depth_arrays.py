"""Depths in arrays: `tvd`, `xyz` and `md_at_tvd` of `Well` and `Sidetrack`
answer a numpy array (or any sequence) of depths with a numpy array, each
element what the call gives for that depth alone."""

import math
import warnings

import numpy as np
import pytest

from voridez import GeoData
from project_files import wellpath, write

# A bore that builds and drops back: positioned stations whose z rises again
# below 300 (the first crossing of a depth is the answer of md_at_tvd).
STATIONS = [(0.0, 0.0), (100.0, 100.0), (200.0, 180.0), (300.0, 220.0), (400.0, 150.0)]


@pytest.fixture
def well(tmp_path):
    geo = GeoData()
    folder = tmp_path / "W"
    wellpath(folder / "W.wellpath", 10.0, 20.0, 25.0, STATIONS)
    write(folder / "W.las", "~Version\n VERS. 2.0 : v\n~Curve\n DEPT.M : d\n GR.API : g\n~A\n50 1\n60 2\n")
    return geo.load_well("W", files=str(folder))


def as_float(v):
    return math.nan if v is None else v


def same(a, b):
    return np.array_equal(np.asarray(a, dtype=float), np.asarray(b, dtype=float), equal_nan=True)


@pytest.mark.parametrize("target", ["well", "bore"])
def test_each_depth_answers_as_it_does_alone(well, target):
    handle = well if target == "well" else well.sidetrack("")
    rng = np.random.default_rng(67)
    md = np.concatenate([[-1.0, 0.0, 400.0, 401.0, np.nan], rng.uniform(0, 400, 200)])
    tvd = np.concatenate([[np.nan, -25.0, 195.0, 500.0], rng.uniform(-30, 200, 200)])
    for order in (np.arange(md.size), rng.permutation(md.size), np.argsort(md)):
        depths = md[order]
        got = handle.tvd(depths)
        assert isinstance(got, np.ndarray) and got.dtype == np.float64 and got.shape == depths.shape
        assert same(got, [as_float(handle.tvd(float(d))) for d in depths])
        xyz = handle.xyz(depths)
        assert xyz.shape == (depths.size, 3)
        for d, row in zip(depths, xyz):
            one = handle.xyz(float(d))
            assert same(row, [math.nan] * 3 if one is None else one)
        assert same(xyz[:, 2], -got)
    many = handle.md_at_tvd(tvd)
    assert same(many, [as_float(handle.md_at_tvd(float(t))) for t in tvd])


def test_any_sequence_or_shape_and_one_number_stays_one(well):
    bore = well.sidetrack("")
    grid = np.array([[50.0, 60.0, 70.0], [80.0, 90.0, 1e6]])
    expected = [[as_float(bore.tvd(float(d))) for d in row] for row in grid]
    assert same(bore.tvd(grid), expected) and bore.tvd(grid).shape == (2, 3)
    assert bore.xyz(grid).shape == (2, 3, 3)
    for seq in ([50.0, 60.0], (50.0, 60.0), np.array([50.0, 60.0], dtype=np.float32), range(50, 70, 10)):
        assert same(bore.tvd(seq), [bore.tvd(50.0), bore.tvd(60.0)])
    # One number, as a float, a numpy scalar or a 0-d array: one answer.
    for one in (50.0, 50, np.float64(50.0), np.array(50.0)):
        assert bore.tvd(one) == bore.tvd(50.0) and isinstance(bore.tvd(one), float)
    assert bore.md_at_tvd(1e6) is None and bore.xyz(-5.0) is None
    assert bore.tvd([]).shape == (0,)
    with pytest.raises(TypeError) as info:
        bore.tvd("50")
    assert info.value.__notes__ == ["while processing 'md'"]


def test_a_bore_without_trajectory_answers_nan_and_warns(tmp_path):
    geo = GeoData()
    tops_only = geo.load_well("T", files=write(tmp_path / "T.csv", "name,md\nA,5\n"))
    for handle in (tops_only, tops_only.sidetrack("")):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = handle.tvd(np.array([5.0, 6.0]))
            positions = handle.xyz([5.0])
            mds = handle.md_at_tvd([5.0])
        assert np.isnan(got).all() and got.shape == (2,)
        assert np.isnan(positions).all() and positions.shape == (1, 3)
        assert np.isnan(mds).all()
        assert [str(w.message) for w in caught] == [
            f"{op}: well 'T' bore '' has no trajectory (no survey was loaded for it), so {what}"
            for op, what in (("tvd", "no TVD"), ("xyz", "no position"), ("md_at_tvd", "no MD at a TVD"))
        ]
