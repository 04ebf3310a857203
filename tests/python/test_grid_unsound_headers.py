"""Real grid files with one header number changed to one no surface can
stand on: every reader refuses them, naming the file and the field, where
they used to load as surfaces whose every box was infinite and every sample
None (or mirrored, or sheared)."""

import math
import os
import struct
import warnings

import pytest

import voridez as vz

SHARED = os.environ.get("VZ_SHARED_DATA_DIR")
pytestmark = pytest.mark.skipif(not SHARED or not os.path.isdir(SHARED), reason="shared sample files not present")


def shared_files(folder, suffix):
    if not SHARED or not os.path.isdir(os.path.join(SHARED, folder)):
        return []
    return sorted(f for f in os.listdir(os.path.join(SHARED, folder)) if f.endswith(suffix))


def read(folder, name):
    with open(os.path.join(SHARED, folder, name), encoding="latin-1") as f:
        return f.read()


def read_bytes(folder, name):
    with open(os.path.join(SHARED, folder, name), "rb") as f:
        return f.read()


def num(v):
    """A number as the library's messages write it."""
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    return str(int(v)) if v.is_integer() else repr(v)


def refused(load, path, message):
    with pytest.raises(ValueError) as e:
        load(str(path))
    text = str(e.value)
    assert f"'{path}'" in text, text
    assert text.endswith(": " + message), text


# ---- IRAP binary ----------------------------------------------------------------------

# Offsets of the header's big-endian numbers: record 1 holds -996, nrow,
# xmin, xmax, ymin, ymax, xinc, yinc; record 2 ncol, rotation.
OFFSETS = {"xmin": 12, "ymin": 20, "xinc": 28, "yinc": 32, "rotation": 48}
FLOAT_VARIANTS = [
    ("xinc", math.nan, "xinc NaN is not a finite number"),
    ("xinc", 0.0, "xinc is 0: the nodes need a nonzero spacing"),
    ("yinc", -0.0, "yinc is 0: the nodes need a nonzero spacing"),
    ("yinc", -math.inf, "yinc inf is not a finite number"),
    ("xmin", math.inf, "xmin inf is not a finite number"),
    ("ymin", math.nan, "ymin NaN is not a finite number"),
    ("rotation", -math.inf, "rotation -inf is not a finite number"),
]


@pytest.mark.parametrize("name", shared_files("irap_binary", ".gri"))
@pytest.mark.parametrize("field, value, message", FLOAT_VARIANTS)
def test_irap_binary_header_numbers(tmp_path, name, field, value, message):
    data = bytearray(read_bytes("irap_binary", name))
    struct.pack_into(">f", data, OFFSETS[field], value)
    path = tmp_path / name
    path.write_bytes(bytes(data))
    refused(vz.Surface.load_irap_binary, path, "IRAP binary: " + message)


@pytest.mark.parametrize("name", shared_files("irap_binary", ".gri"))
@pytest.mark.parametrize("delta", [-1, 1])
def test_irap_binary_column_count_against_its_rows(tmp_path, name, delta):
    data = bytearray(read_bytes("irap_binary", name))
    nrow, ncol = struct.unpack_from(">i", data, 8)[0], struct.unpack_from(">i", data, 44)[0]
    struct.pack_into(">i", data, 44, ncol + delta)
    path = tmp_path / name
    path.write_bytes(bytes(data))
    refused(
        vz.Surface.load_irap_binary,
        path,
        f"IRAP binary: the header gives {ncol + delta} columns, but the file holds its {nrow} rows as records of "
        f"{ncol} values",
    )


# ---- ZMAP+ ------------------------------------------------------------------------


def zmap_with_extent(text, change):
    """The file with its third header line (nrow, ncol, xmin, xmax, ymin,
    ymax) replaced by change(fields), and the extent as numbers."""
    lines = text.split("\n")
    header = [k for k, line in enumerate(lines) if line.strip() and not line.lstrip().startswith("!")]
    k = header[2]
    fields = [f.strip() for f in lines[k].rstrip().rstrip(",").split(",")]
    extent = [float(f) for f in fields[2:6]]
    fields = change(fields)
    lines[k] = ", ".join(fields)
    return "\n".join(lines), extent


ZMAP_VARIANTS = [
    (
        "xmin beyond xmax",
        lambda f: f[:2] + [f[3], f[2]] + f[4:],
        lambda e, n: f"ZMAP+: xmin {num(e[1])} exceeds xmax {num(e[0])}",
    ),
    ("a NaN ymax", lambda f: f[:5] + ["nan"], lambda e, n: "ZMAP+: ymax NaN is not a finite number"),
    (
        "ymin at ymax",
        lambda f: f[:4] + [f[5], f[5]],
        lambda e, n: f"ZMAP+: ymin and ymax are both {num(e[3])} across {n} nodes: the nodes need a nonzero spacing",
    ),
]


@pytest.mark.parametrize("name", shared_files("zmap", ".zmap"))
@pytest.mark.parametrize("variant, change, message", ZMAP_VARIANTS, ids=[v[0] for v in ZMAP_VARIANTS])
def test_zmap_extent(tmp_path, name, variant, change, message):
    text, extent = zmap_with_extent(read("zmap", name), change)
    path = tmp_path / name
    path.write_text(text, encoding="latin-1")
    nrow = vz.Surface.load_zmap(os.path.join(SHARED, "zmap", name)).nrow
    refused(vz.Surface.load_zmap, path, message(extent, nrow))


# ---- IRAP classic ----------------------------------------------------------------------

# Token positions (from 0) of the header numbers.
CLASSIC_VARIANTS = [
    (2, "0", "xinc is 0: the nodes need a nonzero spacing"),
    (3, "-0.0", "yinc is 0: the nodes need a nonzero spacing"),
    (3, "nan", "yinc NaN is not a finite number"),
    (9, "inf", "rotation inf is not a finite number"),
    (10, "-inf", "x0 -inf is not a finite number"),
]


@pytest.mark.parametrize("name", shared_files("irap_grid", ".irap") + ["../cps3/dsurf_test_pet_sq.irap"])
@pytest.mark.parametrize("position, token, message", CLASSIC_VARIANTS)
def test_irap_classic_header_numbers(tmp_path, name, position, token, message):
    tokens = read("irap_grid", name).split()
    tokens[position] = token
    path = tmp_path / os.path.basename(name)
    path.write_text(" ".join(tokens[:19]) + "\n" + "\n".join(tokens[19:]) + "\n", encoding="latin-1")
    refused(vz.Surface.load_irap_classic, path, "IRAP classic: " + message)


# ---- CPS-3 ------------------------------------------------------------------------------


def cps3_with(text, key, change):
    lines = text.split("\n")
    k = next(k for k, line in enumerate(lines) if line.startswith(key))
    words = lines[k].split()
    lines[k] = " ".join(change(words))
    return "\n".join(lines)


@pytest.mark.parametrize("name", shared_files("cps3", ".cps"))
def test_cps3_limits_and_steps(tmp_path, name):
    text = read("cps3", name)
    limits = [float(w) for w in next(line for line in text.split("\n") if line.startswith("FSLIMI")).split()[1:5]]
    path = tmp_path / name
    # Without a step the limits place the nodes: reversed, they would run
    # backwards.
    no_step = cps3_with(text, "FSXINC", lambda w: ["FSXINC", "0", "0"])
    path.write_text(cps3_with(no_step, "FSLIMI", lambda w: [w[0], w[2], w[1]] + w[3:]), encoding="latin-1")
    refused(vz.Surface.load_cps3_grid, path, f"CPS-3 grid: xmin {num(limits[1])} exceeds xmax {num(limits[0])}")
    path.write_text(cps3_with(text, "FSXINC", lambda w: ["FSXINC", w[1], "inf"]), encoding="latin-1")
    refused(vz.Surface.load_cps3_grid, path, "CPS-3 grid: yinc inf is not a finite number")


# ---- EarthVision ----------------------------------------------------------------------------


@pytest.mark.parametrize("name", shared_files("earthvision", ".ptl"))
@pytest.mark.parametrize("column, token", [(0, "inf"), (1, "nan")])
def test_earthvision_nodes_outside_the_plane(tmp_path, name, column, token):
    lines = read("earthvision", name).split("\n")
    k = next(k for k, line in enumerate(lines) if line.strip() and not line.startswith("#"))
    words = lines[k].split()
    words[column] = token
    lines[k] = " ".join(words)
    path = tmp_path / name
    path.write_text("\n".join(lines), encoding="latin-1")
    field = "xy"[column]
    message = f"EarthVision grid: line {k + 1}: {field} {num(float(token))} is not a finite number"
    refused(vz.StructuredMeshSurface.load_earthvision_grid, path, message)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        refused(vz.PointSet.load_earthvision_grid, path, message)


# ---- through the project ----------------------------------------------------------------------


def test_the_project_loader_refuses_them_too(tmp_path):
    name = "xtgeo_zmap_example2.gri"
    data = bytearray(read_bytes("irap_binary", name))
    struct.pack_into(">f", data, OFFSETS["xinc"], 0.0)
    path = tmp_path / name
    path.write_bytes(bytes(data))
    geo = vz.GeoData()
    refused(lambda p: geo.load_surface("top", p), path, "IRAP binary: xinc is 0: the nodes need a nonzero spacing")
    assert geo.surfaces() == [] and geo.surface("top") is None
