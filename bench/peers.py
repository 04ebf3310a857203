"""voridez beside the tools users have today, on the same generated inputs.

Nine comparisons, each on one input both sides read or compute from, with
the same kind of output, best of a few runs:

  LAS 2.0 and 3.0 loads     against lasio.read, on every core and on one
                            thread, beside the previous release on one
                            thread (its package folder given by
                            VZ_PREVIOUS_PYTHONPATH) and the plain parallel
                            fast_float loop over the same numbers
  real LAS files            against lasio.read (the ten largest shared samples)
  LAS 2.0 writing           against lasio's LASFile.write of the same curves
  IRAP classic, ZMAP+       against xtgeo (irap_ascii, zmap_ascii), read and
                            write, on every core and on one thread, beside
                            yardsticks over the same numbers on the same
                            cores (a plain parallel fast_float loop, their
                            shortest digits formatted in parallel, and
                            written to a file as voridez writes) and the
                            cores' worth of work the machine gives meanwhile
  IRAP binary               against xtgeo (irap_binary), read and write; the
                            read beside a plain read of the file
  Delaunay triangulation    against scipy.spatial.Delaunay
  iso-lines                 against contourpy
  scattered-data gridding   against scipy.interpolate.griddata
  minimum curvature         against GMT surface (the command, with the same
                            interior equation: interior tension 0.25, -Ti),
                            on the layouts picks come in: time, distance from
                            the horizon the picks came from near the edges;
                            contours of a smooth and of a faulted horizon;
                            exact picks between nodes, near a line, beyond a
                            lattice drawn tight; the surfaces' response to
                            noise on the picks

Each line says what the two sides do; a ratio is the peer's time over
voridez's (above 1: voridez is faster). voridez's multi-threaded kernels
(iso-lines, nearest, inverse distance, minimum curvature) are timed with every core and
on one thread, as the peers measured here run on one. A peer that is not installed or fails
is reported and skipped. `make bench` installs the peers from
bench/requirements.txt; nothing else in the project needs them. The machine's
load average is printed before and after, as the figures depend on it.
"""

import importlib
import logging
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np

import voridez as vz
from _las_files import write_las
from _timing import best

LAS_STEPS, LAS_CURVES = 100_000, 20
LAS_WRITE_ROWS, LAS_WRITE_CURVES = 100_000, 20
TRI_SIDE = 500  # nodes per side of the triangulated lattice
ISO_SIDE, ISO_LEVELS = 1000, 50
GRID_POINTS, GRID_SIDE = 100_000, 500
UNDEFINED = 9999900.0


def peer(module):
    """The peer module and its version, or None with the reason printed."""
    try:
        mod = importlib.import_module(module)
    except Exception as e:  # not installed, or broken on this machine
        print(f"  {module}: not available ({type(e).__name__}: {e}); skipped")
        return None
    return mod


def version(module):
    return getattr(importlib.import_module(module.split(".")[0]), "__version__", "?")


def line(side, what, seconds, note=""):
    print(f"  {side:<10} {what:<58} {seconds * 1e3:9.1f} ms  {note}")


def ratio(peer_name, ours, theirs, what=""):
    """Prints the peer's time over voridez's; `ours` is one time, or a dict of
    times by thread setting (see `by_threads`)."""
    times = ours if isinstance(ours, dict) else {"": ours}
    parts = []
    for setting, t in times.items():
        verdict = "voridez faster" if theirs > t else "peer faster"
        parts.append(f"{theirs / t:.2f} ({setting + ', ' if setting else ''}{verdict})")
    label = f"{what} " if what else ""
    print(f"  {label}ratio {peer_name} / voridez: {', '.join(parts)}")


def by_threads(fn, runs):
    """Times a call of a multi-threaded kernel twice: with the threads the
    environment gives it (every core unless VORIDEZ_NUM_THREADS says), and on
    one thread, which compares like with like against a single-threaded peer.
    Returns {setting: (time, result)}."""
    preset = os.environ.get("VORIDEZ_NUM_THREADS")
    default = f"{preset} threads" if preset else "all cores"
    out = {default: best(fn, runs)}
    os.environ["VORIDEZ_NUM_THREADS"] = "1"
    try:
        out["1 thread"] = best(fn, runs)
    finally:
        if preset is None:
            del os.environ["VORIDEZ_NUM_THREADS"]
        else:
            os.environ["VORIDEZ_NUM_THREADS"] = preset
    return out


def times(measured):
    return {setting: t for setting, (t, _) in measured.items()}


def run_peer(name, fn):
    """Runs one peer measurement; a failure is reported, never raised."""
    try:
        return fn()
    except Exception as e:
        print(f"  {name}: failed ({type(e).__name__}: {e}); skipped")
        return None


def versus(module, what, t_ours, fn, describe, runs=3, label=""):
    """The peer's side of one comparison: imports `module`, times fn(module),
    prints its line and, given voridez's time, the ratio. Returns (time,
    result), or None when the peer is missing or fails."""
    mod = peer(module)
    if mod is None:
        return None
    name = module.split(".")[0]
    result = run_peer(name, lambda: best(lambda: fn(mod), runs))
    if result is None:
        return None
    line(f"{name} {version(module)}", what, result[0], describe(result[1]))
    if t_ours is not None:
        ratio(name, t_ours, result[0], label)
    return result


def yardstick(*args):
    """grid_baseline_bench's figure (milliseconds, or cores' worth of work),
    run beside voridez on the same cores; None when it is not built. In the
    alternating rounds it is asked for one timed run a round (after one
    untimed), as voridez is timed once a round: each side is then the least
    of as many tries of the same rounds."""
    exe = os.path.join(os.environ.get("VZ_BENCH_BUILD", "build-bench"), "grid_baseline_bench")
    try:
        out = subprocess.run([exe, *args], capture_output=True, text=True, check=True)
        return float(out.stdout.split()[0])
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError):
        return None


def one_thread(fn):
    """fn() with VORIDEZ_NUM_THREADS=1."""
    preset = os.environ.get("VORIDEZ_NUM_THREADS")
    os.environ["VORIDEZ_NUM_THREADS"] = "1"
    try:
        return fn()
    finally:
        if preset is None:
            del os.environ["VORIDEZ_NUM_THREADS"]
        else:
            os.environ["VORIDEZ_NUM_THREADS"] = preset


def seconds(ms):
    return ms / 1e3 if ms is not None else None


def least_of_rounds(measures, rounds):
    """Each of `measures` (name -> function giving seconds, or None when it
    cannot be measured) run once a round, in turn, for `rounds` rounds, so
    that what the machine does meanwhile weighs on all alike. Returns the
    least time of each measured one, and the most cores' worth of work the
    machine gave in a round (None when not measured)."""
    t, cores = {}, None
    for _ in range(rounds):
        for key, measure in measures.items():
            s = measure()
            if s is not None:
                t[key] = min(t.get(key, math.inf), s)
        now = yardstick("capacity")
        if now is not None:
            cores = max(cores or 0.0, now)
    return t, cores


def capacity_note(cores):
    threads = os.environ.get("VORIDEZ_NUM_THREADS") or str(os.cpu_count())
    return f"{cores:.1f} cores' worth of work of {threads} threads" if cores is not None else "capacity not measured"


def load_line():
    one, five, _ = os.getloadavg()
    return f"load average {one:.1f} (1 min), {five:.1f} (5 min) on {os.cpu_count()} cores"


# ---- inputs ---------------------------------------------------------------------


def smooth_depth(x, y):
    """A smooth structure without faults, depth in metres."""
    return 2000.0 + 120.0 * np.sin(x / 1700.0) * np.cos(y / 2300.0) + 0.004 * (x - y)


def write_irap(path, side, inc, xori=450_000.0, yori=6_700_000.0):
    """An IRAP classic grid of side x side nodes with an undefined patch;
    returns the values as a (nrow, ncol) array with NaN for undefined."""
    i = np.arange(side, dtype=float)
    x, y = np.meshgrid(xori + i * inc, yori + i * inc)
    z = -smooth_depth(x - xori, y - yori)
    z[side // 3: side // 3 + side // 10, side // 2: side // 2 + side // 10] = np.nan
    xmax, ymax = xori + (side - 1) * inc, yori + (side - 1) * inc
    flat = np.where(np.isnan(z), UNDEFINED, z).ravel()
    head = [f"-996 {side} {inc} {inc}", f"{xori} {xmax} {yori} {ymax}", f"{side} 0 {xori} {yori}", "0 0 0 0 0 0 0"]
    whole = len(flat) // 6 * 6
    with open(path, "w") as f:
        f.write("\n".join(head) + "\n")
        np.savetxt(f, flat[:whole].reshape(-1, 6), fmt="%.4f")
        if whole < len(flat):
            f.write(" ".join(f"{v:.4f}" for v in flat[whole:]) + "\n")
    return x, y, z


# ---- comparisons ----------------------------------------------------------------


LAS_LOADS = [("LAS 2.0", "2.0", " "), ("LAS 3.0", "3.0", " "), ("LAS 3.0, comma-delimited", "3.0", ",")]
LAS_ROUNDS = 3  # alternating rounds; each figure is the least of them


def load_las(path):
    """GeoData.load_well of the file into a fresh project (a loader never
    replaces a well): the user's load of a log file."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # no survey: the well is taken as vertical
        return vz.GeoData("m").load_well("BENCH-1", files=path)


def previous_release(path):
    """The one-thread time of load_las by the release named by
    VZ_PREVIOUS_PYTHONPATH (the folder holding its voridez package), in a
    process of its own beside this one's rounds; None when it is not given
    or fails."""
    where = os.environ.get("VZ_PREVIOUS_PYTHONPATH")
    if not where:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    code = ("import sys; from peers import load_las; from _timing import best; "
            "print(best(lambda: load_las(sys.argv[1]), 1)[0])")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([where, here]), VORIDEZ_NUM_THREADS="1")
    try:
        out = subprocess.run([sys.executable, "-c", code, path], env=env, capture_output=True, text=True, check=True)
        return float(out.stdout.split()[-1])
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError):
        return None


def lasio_read(m, path):
    # What the peer says about the file goes to its log; it is not timed.
    logging.disable(logging.CRITICAL)
    try:
        return m.read(path)
    finally:
        logging.disable(logging.NOTSET)


def curves_read(las_file):
    """The peer's curves after the depth that hold values, and its samples."""
    return sum(bool(np.isfinite(c.data).any()) for c in las_file.curves[1:]), len(las_file.index)


def las_load(folder, what, las_version, delimiter):
    """One LAS file of LAS_STEPS depth steps x LAS_CURVES curves loaded by
    voridez (every core and one thread), by lasio, by the previous release
    (one thread) and by the yardstick (a plain parallel fast_float loop over
    the file's numbers), in alternating rounds."""
    path = os.path.join(folder, f"bench_{las_version}_{'commas' if delimiter == ',' else 'blanks'}.las")
    write_las(path, LAS_STEPS, LAS_CURVES, las_version, delimiter)
    well = load_las(path)
    got = f"{len(well.sidetrack('').mnemonics())} curves x {len(well.log('C00').values()):,} samples"
    lasio = peer("lasio")
    peer_file = run_peer("lasio", lambda: lasio_read(lasio, path)) if lasio else None
    measures = {
        "ours": lambda: best(lambda: load_las(path), 1)[0],
        "ours 1": lambda: one_thread(lambda: best(lambda: load_las(path), 1)[0]),
        "previous": lambda: previous_release(path),
        "plain": lambda: seconds(yardstick("read", path, "1")),
    }
    if peer_file is not None:
        measures["lasio"] = lambda: run_peer("lasio", lambda: best(lambda: lasio_read(lasio, path), 1)[0])
    t, cores = least_of_rounds(measures, LAS_ROUNDS)
    size = os.path.getsize(path) / 1e6
    print(f"\n{what} loads: {LAS_STEPS:,} depth steps x {LAS_CURVES} curves ({size:.0f} MB); least of {LAS_ROUNDS} "
          f"alternating rounds; the machine gave {capacity_note(cores)}")
    line("voridez", "GeoData.load_well: file -> curves of a well, every core", t["ours"], got)
    line("voridez", "GeoData.load_well, one thread", t["ours 1"])
    if "previous" in t:
        line("previous", "the previous release's GeoData.load_well, one thread", t["previous"])
    if "plain" in t:
        line("yardstick", "parallel fast_float loop over the numbers", t["plain"])
    if "lasio" in t:
        curves, samples = curves_read(peer_file)
        line(f"lasio {version('lasio')}", "lasio.read: file -> LASFile of numpy curves", t["lasio"],
             f"{curves} curves holding values x {samples:,} samples")
        if curves == LAS_CURVES and samples == LAS_STEPS:
            ratio("lasio", {"every core": t["ours"], "one thread": t["ours 1"]}, t["lasio"])
        else:
            print("  no ratio: lasio did not read the curves voridez read")
    if "previous" in t:
        print(f"  one thread, previous release / voridez: {t['previous'] / t['ours 1']:.2f}")
    if "plain" in t:
        print(f"  voridez / yardstick: {t['ours'] / t['plain']:.2f}")


def las(folder):
    for what, las_version, delimiter in LAS_LOADS:
        las_load(folder, what, las_version, delimiter)


def shared_folder():
    """The shared samples' folder: VZ_SHARED_DATA_DIR, else the one beside the project."""
    return os.environ.get("VZ_SHARED_DATA_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")


def real_las_files():
    """The ten largest files of the shared samples' LAS folder (exports of
    logging tools and test files of other readers), largest first; none when
    the folder is absent."""
    folder = os.path.join(shared_folder(), "las")
    if not os.path.isdir(folder):
        return []
    files = [os.path.join(folder, name) for name in os.listdir(folder)]
    files = sorted((f for f in files if os.path.isfile(f)), key=lambda f: (-os.path.getsize(f), f))
    return files[:10]


def real_las():
    files = real_las_files()
    if not files:
        print("\nReal LAS files: the shared samples are absent; skipped")
        return
    size = sum(os.path.getsize(f) for f in files) / 1e6
    print(f"\nReal LAS files: the ten largest shared samples ({size:.2f} MB), each read whole")

    def ours():
        curves = read = 0
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for k, path in enumerate(files):
                try:
                    curves += len(vz.GeoData("m").load_well(f"W{k}", files=path).sidetrack("").mnemonics())
                    read += 1
                except ValueError:  # a file that gives no log
                    pass
        return curves, read

    def theirs(m):
        curves = read = 0
        # What the peer says about the files goes to its log; it is not timed.
        logging.disable(logging.CRITICAL)
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for path in files:
                    try:
                        curves += len(m.read(path).curves) - 1
                        read += 1
                    except Exception:  # a file the peer cannot read
                        pass
        finally:
            logging.disable(logging.NOTSET)
        return curves, read

    def told(result):
        return f"{result[0]} curves from {result[1]} of {len(files)} files"

    t_ours, got = best(ours, 5)
    line("voridez", "GeoData.load_well on each file -> curves of a well", t_ours, told(got))
    versus("lasio", "lasio.read on each file -> LASFile of numpy curves", t_ours, theirs, told, runs=5)


def las_write(folder):
    """A bore of LAS_WRITE_ROWS rows x LAS_WRITE_CURVES curves written as LAS
    2.0: voridez's `Sidetrack.save_las` beside lasio's `LASFile.write` of the
    same curves (the LASFile built beforehand, not timed), each file then
    read back by the other side to check it holds the same numbers."""
    rng = np.random.default_rng(5)
    md = 1000.0 + 0.1524 * np.arange(LAS_WRITE_ROWS)
    curves = {f"C{k:02d}": rng.normal(50.0 * (k + 1), 5.0, LAS_WRITE_ROWS) for k in range(LAS_WRITE_CURVES)}
    curves["C00"][LAS_WRITE_ROWS // 3: LAS_WRITE_ROWS // 3 + 40] = np.nan
    print(f"\nLAS 2.0 writing: {LAS_WRITE_ROWS:,} depth steps x {LAS_WRITE_CURVES} curves")
    import pandas as pd

    geo = vz.GeoData("m")
    bore = geo.load_well("BENCH-W", files=write_tops(folder)).sidetrack("")
    bore.from_pandas(pd.DataFrame(curves, index=pd.Index(md, name="MD")), unit="UNIT")
    ours_path = os.path.join(folder, "ours.las")
    t_ours, _ = best(lambda: bore.save_las(ours_path))
    size = os.path.getsize(ours_path) / 1e6
    line("voridez", "Sidetrack.save_las: curves of a bore -> LAS 2.0 file", t_ours, f"{size:.1f} MB")

    def theirs(m):
        las = m.LASFile()
        las.append_curve("DEPT", md, unit="M")
        for name, values in curves.items():
            las.append_curve(name, values, unit="UNIT")
        path = os.path.join(folder, "theirs.las")

        def write():
            with open(path, "w") as f:
                las.write(f, version=2.0)

        return path, write

    mod = peer("lasio")
    if mod is None:
        return
    setup = run_peer("lasio", lambda: theirs(mod))
    if setup is None:
        return
    path, write = setup
    result = run_peer("lasio", lambda: best(write, 2))
    if result is None:
        return
    line(f"lasio {version('lasio')}", "LASFile.write of the same curves -> LAS 2.0 file", result[0],
         f"{os.path.getsize(path) / 1e6:.1f} MB")
    ratio("lasio", t_ours, result[0])
    # Each side's file read by the other: the same numbers (lasio writes a
    # fixed number of decimals, so its file is compared to that precision).
    back = mod.read(ours_path)
    same = all(np.array_equal(back[name], values, equal_nan=True) for name, values in curves.items())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs_back = vz.GeoData("m").load_well("LASIO", files=path).sidetrack("")
    close = all(np.allclose(theirs_back.log(name).to_numpy()[1], values, equal_nan=True, atol=1e-4)
                for name, values in curves.items())
    print(f"  lasio reads voridez's file to the same doubles: {same}; voridez reads lasio's to its decimals: {close}")


def write_tops(folder):
    """A tops file of one top: a well to hang a bore on."""
    path = os.path.join(folder, "bench_tops.csv")
    with open(path, "w") as f:
        f.write("name,md\nTOP,1000\n")
    return path


# ---- IRAP classic and ZMAP+ text grids beside xtgeo and the machine's pace --------

TEXT_GRID_SIDES = (2000, 4000)  # nodes per side of the IRAP classic grids
ZMAP_SIDE = 2000
TEXT_GRID_ROUNDS = 3  # alternating rounds; each figure is the least of them


def to_new_file(path, write):
    """Seconds `write(path)` takes to make `path` anew: a file left by the
    run before is removed first, outside the timing (replacing it would add
    the file system's release of the old file's blocks, which grows with its
    size and is no part of the writer's work)."""
    if os.path.exists(path):
        os.remove(path)
    return best(lambda: write(path), 1)[0]


def text_grid(folder, fmt, side):
    """One text grid read and written by voridez (every core and one thread),
    by xtgeo, and by the yardsticks (a plain parallel fast_float loop over
    the file's numbers, their shortest digits formatted in parallel, and
    that format written through the same atomic write as voridez's, to a
    new file and over the file of the run before), in
    alternating rounds; each figure the least of its rounds, printed with the
    cores' worth of work the machine gave in the same rounds."""
    source = os.path.join(folder, f"text_grid_{side}.irap")
    write_irap(source, side, 25.0)
    surface = vz.Surface.load_irap_classic(source)
    if fmt == "irap_ascii":
        path, load, save = source, vz.Surface.load_irap_classic, "save_irap_classic"
    else:
        path, load, save = os.path.join(folder, f"text_grid_{side}.zmap"), vz.Surface.load_zmap, "save_zmap"
        surface.save_zmap(path)
    ext = path.rsplit(".", 1)[1]
    ours_out, peer_out = os.path.join(folder, "ours." + ext), os.path.join(folder, "peer." + ext)
    plain_out = os.path.join(folder, "plain." + ext)
    xtgeo = peer("xtgeo")
    peer_surface = run_peer("xtgeo", lambda: xtgeo.surface_from_file(path, fformat=fmt)) if xtgeo else None

    def ours(out):
        getattr(surface, save)(out)

    measures = {
        "read": lambda: best(lambda: load(path), 1)[0],
        "read 1": lambda: one_thread(lambda: best(lambda: load(path), 1)[0]),
        "write": lambda: to_new_file(ours_out, ours),
        "write 1": lambda: one_thread(lambda: to_new_file(ours_out, ours)),
        "write over": lambda: best(lambda: ours(ours_out), 1)[0],
    }
    if peer_surface is not None:
        measures["xtgeo read"] = lambda: run_peer(
            "xtgeo", lambda: best(lambda: xtgeo.surface_from_file(path, fformat=fmt), 1)[0])
        measures["xtgeo write"] = lambda: run_peer(
            "xtgeo", lambda: to_new_file(peer_out, lambda out: peer_surface.to_file(out, fformat=fmt)))
    measures["plain read"] = lambda: seconds(yardstick("read", path, "1"))
    measures["plain write"] = lambda: seconds(yardstick("write", path, "1"))
    measures["plain write new"] = lambda: seconds(yardstick("write-new", path, plain_out, "1"))
    measures["plain write over"] = lambda: seconds(yardstick("write-over", path, plain_out, "1"))
    t, cores = least_of_rounds(measures, TEXT_GRID_ROUNDS)
    size = os.path.getsize(path) / 1e6
    print(f"\n{fmt}: {side} x {side} nodes ({size:.0f} MB of text); least of {TEXT_GRID_ROUNDS} alternating rounds; "
          f"the machine gave {capacity_note(cores)}")
    for side_name, what, key in [("voridez", f"Surface.{load.__name__}: file -> grid, every core", "read"),
                                 ("voridez", f"Surface.{load.__name__}, one thread", "read 1"),
                                 ("yardstick", "parallel fast_float loop over the numbers", "plain read"),
                                 ("xtgeo", "surface_from_file: file -> masked grid", "xtgeo read"),
                                 ("voridez", f"Surface.{save}: grid -> new file (atomic, flushed), every core",
                                  "write"),
                                 ("voridez", f"Surface.{save}, one thread", "write 1"),
                                 ("voridez", f"Surface.{save} over the file of the run before, every core",
                                  "write over"),
                                 ("yardstick", "parallel shortest-digits format of the numbers", "plain write"),
                                 ("yardstick", "the same, written to a new file as voridez writes",
                                  "plain write new"),
                                 ("yardstick", "the same, written over its last file as voridez writes",
                                  "plain write over"),
                                 ("xtgeo", "RegularSurface.to_file: grid -> new file", "xtgeo write")]:
        if key in t:
            line(side_name, what, t[key])
    for op in ("read", "write"):
        if f"xtgeo {op}" in t:
            ratio("xtgeo", {"every core": t[op], "one thread": t[f"{op} 1"]}, t[f"xtgeo {op}"], op)
        if f"plain {op}" in t:
            print(f"  {op} voridez / yardstick: {t[op] / t[f'plain {op}']:.2f}")
    if "plain write new" in t:
        print(f"  write voridez / yardstick written to a new file: {t['write'] / t['plain write new']:.2f}")
    if "plain write over" in t:
        print(f"  write over the file voridez / yardstick over its file: {t['write over'] / t['plain write over']:.2f}")


def text_grids(folder):
    for side in TEXT_GRID_SIDES:
        text_grid(folder, "irap_ascii", side)
    text_grid(folder, "zmap_ascii", ZMAP_SIDE)


def delaunay():
    side, cell, turn = TRI_SIDE, 25.0, math.radians(20.0)
    i, j = np.meshgrid(np.arange(side, dtype=float), np.arange(side, dtype=float))
    u, v = i.ravel() * cell, j.ravel() * cell
    x = 450_000.0 + u * math.cos(turn) - v * math.sin(turn)
    y = 6_700_000.0 + u * math.sin(turn) + v * math.cos(turn)
    z = 1500.0 + 0.01 * u + 0.02 * v
    print(f"\nDelaunay triangulation: {side * side:,} points of a rotated {side} x {side} lattice")
    points = vz.PointSet.from_xyz(x, y, z)
    t_ours, tri = best(lambda: points.to_tri_surface(), runs=2)
    line("voridez", "PointSet.to_tri_surface: lattice detection + Delaunay", t_ours,
         f"{tri.n_triangles:,} triangles")
    print("  (voridez also detects the lattice and drops edges longer than 1.8 cells, so no")
    print("   triangle bridges a fault; scipy's Qhull gives the plain Delaunay triangulation)")
    xy = np.column_stack([x, y])
    versus("scipy.spatial", "scipy.spatial.Delaunay: points -> simplices", t_ours, lambda m: m.Delaunay(xy),
           lambda d: f"{len(d.simplices):,} triangles", runs=2)


def isolines(folder):
    path = os.path.join(folder, "iso.irap")
    x, y, z = write_irap(path, ISO_SIDE, 10.0)
    surface = vz.Surface.load_irap_classic(path)
    st = surface.stats()
    levels = [st.min + (st.max - st.min) * (k + 0.5) / ISO_LEVELS for k in range(ISO_LEVELS)]
    print(f"\nIso-lines: {ISO_SIDE} x {ISO_SIDE} nodes with an undefined patch, {ISO_LEVELS} levels")
    measured = by_threads(lambda: surface.iso_lines(levels=levels), runs=3)
    for setting, (t, lines) in measured.items():
        n_lines = sum(len(p) for _, p in lines)
        n_points = sum(len(pl) for _, p in lines for pl in p)
        line("voridez", f"Surface.iso_lines ({setting}): triangles -> lists", t,
             f"{n_lines:,} polylines, {n_points:,} points")
    print("  (voridez traces each cell split in two triangles and returns Python lists of")
    print("   tuples; contourpy runs marching squares on the cells and returns numpy arrays)")
    zm = np.ma.masked_invalid(z)

    def contour(m):
        return m.contour_generator(x[0], y[:, 0], zm, name="serial", line_type="Separate").multi_lines(levels)

    versus("contourpy", "multi_lines serial: marching squares -> numpy arrays", times(measured), contour,
           lambda out: f"{sum(len(lv) for lv in out):,} polylines, {sum(len(pl) for lv in out for pl in lv):,} points")


def gridding():
    rng = np.random.default_rng(7)
    x = rng.uniform(0.0, 10_000.0, GRID_POINTS)
    y = rng.uniform(0.0, 10_000.0, GRID_POINTS)
    z = dome(x, y) + rng.normal(0.0, 1.0, GRID_POINTS)
    step = 10_000.0 / (GRID_SIDE - 1)
    geom = vz.GridGeometry(0.0, 0.0, step, step, GRID_SIDE, GRID_SIDE)
    print(f"\nGridding: {GRID_POINTS:,} scattered points -> {GRID_SIDE} x {GRID_SIDE} nodes")
    points = vz.PointSet.from_xyz(x, y, z)
    near = by_threads(lambda: points.to_surface(geom, "nearest"), runs=3)
    for setting, (t, s) in near.items():
        line("voridez", f"PointSet.to_surface nearest ({setting})", t, f"{s.stats().count:,} nodes defined")
    s_near = near["1 thread"][1]
    ours = {}
    for method in ("idw", "min_curvature"):
        ours[method] = by_threads(lambda: points.to_surface(geom, method), runs=1)
        for setting, (t, s) in ours[method].items():
            line("voridez", f"PointSet.to_surface {method} ({setting})", t, f"{s.stats().count:,} nodes defined")
    axis = np.arange(GRID_SIDE) * step
    gx, gy = np.meshgrid(axis, axis)
    xy = np.column_stack([x, y])

    def griddata(method, t_ours=None, label="", runs=1):
        return versus("scipy.interpolate", f"interpolate.griddata {method}", t_ours,
                      lambda m: m.griddata(xy, z, (gx, gy), method=method),
                      lambda out: f"{int(np.isfinite(out).sum()):,} nodes defined", runs=runs, label=label)

    nearest = griddata("nearest", times(near), "nearest:", runs=3)
    if nearest:
        # Same method, same answer: compare a sample of interior nodes.
        picks = np.random.default_rng(11).integers(1, GRID_SIDE - 1, size=(2000, 2))
        same = sum(s_near.sample(i * step, j * step) == nearest[1][j, i] for i, j in picks)
        print(f"  nearest: the grids agree on {same} of {len(picks)} sampled nodes")
    linear = griddata("linear")
    cubic = griddata("cubic")
    print("  (griddata interpolates inside its Delaunay triangles, barycentric for linear and")
    print("   Clough-Tocher for cubic, and leaves nodes outside the hull undefined; voridez's")
    print("   inverse distance weighs every sample at every node, with no search radius, and its")
    print("   minimum curvature solves for a smooth surface; both fill every node. No method is")
    print("   shared: the pairs below are the nearest in kind)")
    if linear:
        ratio("scipy", times(ours["idw"]), linear[0], "idw vs linear:")
    if cubic:
        ratio("scipy", times(ours["min_curvature"]), cubic[0], "min_curvature vs cubic:")


# ---- IRAP binary and ZMAP+ grids beside xtgeo -----------------------------------

EXCHANGE_SIDE = 2000  # nodes per side of the IRAP binary grid


def grid_exchange(folder):
    """An IRAP binary grid of EXCHANGE_SIDE x EXCHANGE_SIDE nodes read and
    written by voridez and xtgeo, the read beside a plain read of the same
    file (the disk's pace: the file is in the page cache). ZMAP+ is measured
    with the text grids."""
    source = os.path.join(folder, "exchange.irap")
    write_irap(source, EXCHANGE_SIDE, 25.0)
    surface = vz.Surface.load_irap_classic(source)
    gri = os.path.join(folder, "exchange.gri")
    surface.save_irap_binary(gri)
    for fmt, path, load, save in [("irap_binary", gri, vz.Surface.load_irap_binary, "save_irap_binary")]:
        size = os.path.getsize(path) / 1e6
        print(f"\n{fmt}: {EXCHANGE_SIDE} x {EXCHANGE_SIDE} nodes ({size:.0f} MB)")
        if fmt == "irap_binary":
            def plain():
                with open(path, "rb") as f:
                    return f.read()
            t_plain, _ = best(plain, 5)
            line("python", "open(path, 'rb').read(): the file's bytes (disk's pace)", t_plain, f"{size:.0f} MB")
        t_read, got = best(lambda: load(path), 5)
        out = os.path.join(folder, "ours." + path.rsplit(".", 1)[1])
        t_write, _ = best(lambda: getattr(got, save)(out), 3)
        st = got.stats()
        line("voridez", f"Surface.{load.__name__}: file -> grid", t_read, f"{st.count:,} defined, mean {st.mean:.3f}")
        line("voridez", f"Surface.{save}: grid -> file (atomic, flushed)", t_write,
             f"{os.path.getsize(out) / 1e6:.0f} MB")
        if fmt == "irap_binary":
            print(f"  voridez read / plain read: {t_read / t_plain:.1f}")
        read = versus("xtgeo", f"surface_from_file {fmt}: file -> masked grid", t_read,
                      lambda m: m.surface_from_file(path, fformat=fmt),
                      lambda s: f"{s.values.count():,} defined, mean {float(s.values.mean()):.3f}", label="read")
        if read:
            out_peer = os.path.join(folder, "peer." + path.rsplit(".", 1)[1])
            versus("xtgeo", f"RegularSurface.to_file {fmt}: grid -> file", t_write,
                   lambda m: read[1].to_file(out_peer, fformat=fmt),
                   lambda _: f"{os.path.getsize(out_peer) / 1e6:.0f} MB", label="write")
            # What voridez wrote reads back in xtgeo, node for node.
            back = run_peer("xtgeo", lambda: importlib.import_module("xtgeo").surface_from_file(out, fformat=fmt))
            if back is not None:
                ours = np.array(got.to_structured_mesh().values()).T.astype(np.float32)
                same = np.array_equal(back.values.filled(np.nan).astype(np.float32), ours, equal_nan=True)
                print(f"  xtgeo reads what voridez wrote: {'the same nodes' if same else 'OTHER NODES'}")


# ---- minimum curvature beside GMT surface ------------------------------------


def gmt_surface(folder, xyz, ncol, nrow, inc, convergence=None, origin=(0.0, 0.0)):
    """GMT's surface over picks `xyz` (n x 3) onto the ncol x nrow lattice of
    spacing `inc` at `origin`, with interior tension 0.25 as voridez's
    equation (0.75 biharmonic + 0.25 Laplacian; -Ti leaves the edges
    without tension): (seconds of the command, the grid [row j][column i]).
    One thread, as GMT's surface runs."""
    import subprocess
    import time

    picks, out = os.path.join(folder, "picks.bin"), os.path.join(folder, "surface.b")
    np.ascontiguousarray(xyz, dtype=np.float64).tofile(picks)
    x0, y0 = origin
    region = f"-R{x0!r}/{x0 + inc * (ncol - 1)!r}/{y0!r}/{y0 + inc * (nrow - 1)!r}"
    cmd = ["gmt", "surface", picks, "-bi3d", region, f"-I{inc!r}", "-Ti0.25", f"-G{out}=bd"]
    if convergence:
        cmd.append(f"-C{convergence}")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, capture_output=True, env=env, cwd=folder)
    seconds = time.perf_counter() - t0
    # GMT's native binary grid: an 892-byte header, then rows from north to
    # south, each from west to east.
    grid = np.fromfile(out, dtype=np.float64, offset=892).reshape(nrow, ncol)[::-1]
    return seconds, grid


def voridez_gridding(xyz, ncol, nrow, inc, origin=(0.0, 0.0)):
    """The timed part: the picks into a point set, gridded."""
    geom = vz.GridGeometry(origin[0], origin[1], inc, inc, ncol, nrow)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)  # picks beyond reach, told by the row itself
        return vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2]).to_surface(geom, "min_curvature")


def values_of(surface):
    """A surface's values [row j][column i]."""
    return np.array(surface.to_structured_mesh().values())


def voridez_surface(xyz, ncol, nrow, inc, origin=(0.0, 0.0)):
    return values_of(voridez_gridding(xyz, ncol, nrow, inc, origin))


def picks_of(layout, count, side, inc, rng):
    """`count` picks of a gently folded horizon, laid out as wells and picks
    come: over the whole map, keeping a margin (in nodes) from its edges, in
    a field's outline, in two clusters."""
    span = inc * (side - 1)
    kind, _, arg = layout.partition(":")
    if kind == "margin":
        m = float(arg) * inc
        x, y = rng.uniform(m, span - m, count), rng.uniform(m, span - m, count)
    elif kind == "field":
        # An irregular outline round the middle of the map, some 30 % of it.
        t = rng.uniform(0.0, 2 * np.pi, count)
        r = np.sqrt(rng.uniform(0.0, 1.0, count)) * (0.32 + 0.06 * np.sin(3 * t) + 0.04 * np.cos(5 * t))
        x, y = span * (0.5 + r * np.cos(t)), span * (0.48 + 0.8 * r * np.sin(t))
    elif kind == "clusters":
        half = count // 2
        x = np.r_[rng.normal(0.25, 0.06, half), rng.normal(0.7, 0.06, count - half)].clip(0, 1) * span
        y = np.r_[rng.normal(0.7, 0.06, half), rng.normal(0.3, 0.06, count - half)].clip(0, 1) * span
    else:
        x, y = rng.uniform(0.0, span, count), rng.uniform(0.0, span, count)
    return np.column_stack([x, y, folded_horizon(x, y, span)])


def folded_horizon(x, y, span):
    """The gently folded horizon `picks_of` samples, over a map `span` wide."""
    return 2000.0 - 0.03 * x + 0.01 * y + 8.0 * np.sin(x / span * 3.0) * np.cos(y / span * 2.0)


def edge_band(ncol, nrow, cells):
    """The nodes within `cells` cells of a lattice's edges, [row j][column i]."""
    j, i = np.mgrid[0:nrow, 0:ncol]
    return np.minimum.reduce([i, ncol - 1 - i, j, nrow - 1 - j]) <= cells


MC_ROWS = [  # (layout, picks, nodes a side)
    ("scattered", 100_000, 1000),
    ("margin:20", 100_000, 1000),
    ("margin:100", 100_000, 1000),
    ("field", 1_000, 1000),
    ("clusters", 10_000, 1000),
    ("scattered", 5, 1000),
    ("scattered", 129, 1000),
    ("scattered", 100_000, 2000),
    ("margin:20", 100_000, 2000),
]


def min_curvature_speed(folder):
    print("\nMinimum curvature: voridez (every core, and one thread) beside GMT surface (one core, its")
    print("default convergence), 10 m nodes. `apart` is the largest gap between the two surfaces over")
    print("the range of the picks, where the picks are and anywhere; `edges` the mean distance of")
    print("each surface from the horizon the picks came from within four cells of the lattice's edges")
    inc = 10.0
    reference = {}
    for layout, count, side in MC_ROWS:
        xyz = picks_of(layout, count, side, inc, np.random.default_rng(count + side))
        measured = by_threads(lambda: voridez_gridding(xyz, side, side, inc), 2)
        t_ours = next(iter(measured.values()))[0]
        ours = values_of(next(iter(measured.values()))[1])
        what = f"{count:,} picks, {layout}, {side} x {side}"
        if layout == "scattered" and count == 100_000:
            reference[side] = t_ours
        note = f"{t_ours / reference[side]:.2f}x the scattered reference" if side in reference else ""
        for setting, (t, _) in measured.items():
            line("voridez", f"{what} ({setting})", t, note if setting != "1 thread" else "")
        try:
            t_gmt, theirs = gmt_surface(folder, xyz, side, side, inc)
        except (OSError, Exception) as e:  # no gmt on this machine, or it failed
            print(f"  gmt: not available or failed ({type(e).__name__}); skipped")
            continue
        spread = np.ptp(xyz[:, 2])
        ii = np.clip(np.round(xyz[:, 0] / inc).astype(int), 0, side - 1)
        jj = np.clip(np.round(xyz[:, 1] / inc).astype(int), 0, side - 1)
        near = np.zeros((side, side), bool)
        near[jj, ii] = True
        gap = np.abs(ours - theirs)
        j, i = np.mgrid[0:side, 0:side]
        truth = folded_horizon(i * inc, j * inc, inc * (side - 1))
        band = edge_band(side, side, 4)
        line("gmt", what, t_gmt,
             f"apart {gap[near].max() / spread:.3f} where picked, {gap.max() / spread:.3f} anywhere; edges "
             f"{np.abs(ours - truth)[band].mean():.3f} m, GMT {np.abs(theirs - truth)[band].mean():.3f} m")
        ratio("gmt", times(measured), t_gmt)


def dome(x, y):
    """The bundled field's Top Tarbert (examples/make_data.py), as an
    elevation: a dome of some 300 m of relief over 7 x 6 km."""
    dx, dy = (x - 461500.0) / 1000.0, (y - 5932000.0) / 1000.0
    return -(1830.0 + 22.0 * (dx * dx + 1.6 * dy * dy) + 6.0 * np.sin(1.3 * dx + 0.4) * np.cos(0.9 * dy))


def bundled_picks():
    """The demo's 400 picks of the dome (with picking noise), or None."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "data", "maps",
                        "top_tarbert_picks.poi")
    return np.loadtxt(path) if os.path.exists(path) else None


def min_curvature_accuracy(folder):
    print("\nMinimum curvature on exact picks, beside GMT surface (-Ti0.25, one core): the error of each")
    print("surface against the surface the picks came from, mean |error| unless said, and the times")

    def compare(what, xyz, ncol, nrow, inc, origin, measure, gmt_xyz=None):
        t_ours, surface = best(lambda: voridez_gridding(xyz, ncol, nrow, inc, origin), 2)
        ours = values_of(surface)
        note = f"voridez {measure(ours)}"
        try:
            t_gmt, theirs = gmt_surface(folder, xyz if gmt_xyz is None else gmt_xyz, ncol, nrow, inc, origin=origin)
            note += f", GMT {measure(theirs)} ({t_gmt * 1e3:.0f} ms)"
        except (OSError, Exception) as e:
            note += f" (gmt not available or failed: {type(e).__name__})"
        line("voridez", what, t_ours, note)

    def nodes(ncol, nrow, inc, origin):
        j, i = np.mgrid[0:nrow, 0:ncol]
        return origin[0] + i * inc, origin[1] + j * inc

    # Folds of some 940 m across, 300 scattered picks, 5 x 4 km at 50 m:
    # each pick read bilinearly where it lies, where it alone is nearest its
    # node (picks sharing a node meet at their mean).
    rng = np.random.default_rng(2)
    folds = lambda x, y: 2000.0 + 50.0 * np.sin(x / 150.0) * np.cos(y / 130.0) + 0.02 * x  # noqa: E731
    x, y = rng.uniform(0, 5000, 300), rng.uniform(0, 4000, 300)
    _, node, shared = np.unique(np.round(x / 50.0) * 1000 + np.round(y / 50.0), return_inverse=True,
                                return_counts=True)
    alone = shared[node] == 1

    def read_back(z):
        t, u = x / 50.0, y / 50.0
        i, j = np.minimum(np.floor(t).astype(int), 99), np.minimum(np.floor(u).astype(int), 79)
        s, r = t - i, u - j
        read = (1 - s) * (1 - r) * z[j, i] + s * (1 - r) * z[j, i + 1] + (1 - s) * r * z[j + 1, i] + s * r * z[j + 1, i + 1]
        miss = np.abs(read - folds(x, y))[alone] / np.ptp(folds(x, y))
        return f"worst read at a pick {miss.max():.4f} of the range"

    compare(f"300 picks of folds 940 m across ({alone.sum()} alone at their node), 101 x 81 at 50 m",
            np.c_[x, y, folds(x, y)], 101, 81, 50.0, (0.0, 0.0), read_back)
    # A plane sampled by 60 scattered picks, 5 x 4 km at 50 m.
    rng = np.random.default_rng(1)
    plane = lambda x, y: 2000.0 + 0.05 * x - 0.03 * y  # noqa: E731
    x, y = rng.uniform(0, 5000, 60), rng.uniform(0, 4000, 60)
    X, Y = nodes(101, 81, 50.0, (0.0, 0.0))
    compare("60 scattered picks of a plane, 101 x 81 at 50 m", np.c_[x, y, plane(x, y)], 101, 81, 50.0, (0.0, 0.0),
            lambda z: f"{np.abs(z - plane(X, Y)).mean():.4f} m over the lattice")
    # Exact picks denser than the cells (one, three and six a cell), 5 x 4
    # km at 50 m: the lattice cannot part those sharing a cell, and meets
    # them at their mean.
    for per_cell in (1, 3, 6):
        rng = np.random.default_rng(per_cell)
        count = per_cell * 100 * 80
        x, y = rng.uniform(0, 5000, count), rng.uniform(0, 4000, count)
        compare(f"{count:,} picks of folds 940 m across ({per_cell} a cell), 101 x 81 at 50 m",
                np.c_[x, y, folds(x, y)], 101, 81, 50.0, (0.0, 0.0),
                lambda z: f"{np.abs(z - folds(X, Y)).mean():.4f} m over the lattice")
    # Picks within 20 m of a line, the error 2 km from it, 5 km square.
    for inc in (50.0, 25.0, 10.0):
        n = int(5000 / inc) + 1
        X, Y = nodes(n, n, inc, (0.0, 0.0))
        far = (np.abs(Y - 2500.0) >= 2000.0) & (X >= 500.0) & (X <= 4500.0)
        for count in (12, 60):
            rng = np.random.default_rng(count)
            x, y = rng.uniform(500, 4500, count), 2500.0 + rng.uniform(-20, 20, count)
            compare(f"{count} picks of a plane within 20 m of a line, {n} x {n} at {inc:g} m",
                    np.c_[x, y, plane(x, y)], n, n, inc, (0.0, 0.0),
                    lambda z: f"{np.abs(z - plane(X, Y))[far].mean():.4f} m 2 km from the line")
    # The bundled dome's picks (exact, at the same places) on a lattice
    # drawn tight round the licence outline; some picks lie outside it.
    picks = bundled_picks()
    if picks is not None:
        picks[:, 2] = dome(picks[:, 0], picks[:, 1])
        origin = (458400.0, 5929300.0)
        for inc in (50.0, 12.5):
            ncol, nrow = int(6200 / inc) + 1, int(5300 / inc) + 1
            X, Y = nodes(ncol, nrow, inc, origin)
            inside = ((picks[:, 0] >= X.min()) & (picks[:, 0] <= X.max()) & (picks[:, 1] >= Y.min()) &
                      (picks[:, 1] <= Y.max()))
            band = edge_band(ncol, nrow, 1)
            signed = lambda z: f"{(z - dome(X, Y))[band].mean():+.2f} m within 50 m of the edges"  # noqa: E731
            compare(f"dome, {inside.sum()} picks inside the outline's lattice, {ncol} x {nrow} at {inc:g} m",
                    picks[inside], ncol, nrow, inc, origin, signed)
            compare(f"dome, all {len(picks)} picks (some outside), {ncol} x {nrow} at {inc:g} m",
                    picks, ncol, nrow, inc, origin, signed)
    # A dome from 400 picks all inside a 5 x 4 km lattice.
    rng = np.random.default_rng(4)
    origin = (459000.0, 5930000.0)
    x, y = rng.uniform(origin[0], origin[0] + 5000, 400), rng.uniform(origin[1], origin[1] + 4000, 400)
    X, Y = nodes(101, 81, 50.0, origin)
    band = edge_band(101, 81, 4)
    compare("dome, 400 picks inside, 101 x 81 at 50 m", np.c_[x, y, dome(x, y)], 101, 81, 50.0, origin,
            lambda z: f"{np.abs(z - dome(X, Y))[band].mean():.3f} m within 200 m of the edges, "
                      f"{np.abs(z - dome(X, Y)).mean():.3f} m over the lattice")
    # The same lattice with thousands of picks, where most nodes hold one:
    # GMT's sweeps converge soonest there, while the weight's choice costs
    # the same (at most 256 groups).
    for count in (2000, 5000):
        more = np.random.default_rng(40 + count)
        mx, my = more.uniform(origin[0], origin[0] + 5000, count), more.uniform(origin[1], origin[1] + 4000, count)
        compare(f"dome, {count:,} picks inside, 101 x 81 at 50 m", np.c_[mx, my, dome(mx, my)], 101, 81, 50.0,
                origin, lambda z: f"{np.abs(z - dome(X, Y)).mean():.3f} m over the lattice")
    # 200 picks 100 m to 2 km outside the lattice, beside those inside.
    rng = np.random.default_rng(5)
    ox, oy = rng.uniform(origin[0] - 2000, origin[0] + 7000, 4000), rng.uniform(origin[1] - 2000, origin[1] + 6000, 4000)
    beyond = np.maximum(np.maximum(origin[0] - ox, ox - origin[0] - 5000), np.maximum(origin[1] - oy, oy - origin[1] - 4000))
    keep = np.nonzero((beyond >= 100.0) & (beyond <= 2000.0))[0][:200]
    outside = np.c_[ox[keep], oy[keep], dome(ox[keep], oy[keep])]
    compare("dome, the 400 inside and 200 picks 100 m to 2 km outside", np.r_[np.c_[x, y, dome(x, y)], outside],
            101, 81, 50.0, origin,
            lambda z: f"{np.abs(z - dome(X, Y))[band].mean():.3f} m within 200 m of the edges")


def smooth_horizon(x, y):
    """A smooth horizon of some 90 cells' wavelength at 50 m nodes over a
    regional slope, picked densely."""
    return 1500.0 + 40.0 * np.sin(x / 700.0) * np.cos(y / 900.0) + 0.01 * x


def tight_folds(x, y):
    """Its rough twin: folds five cells across at 50 m nodes."""
    return 2000.0 + 50.0 * np.sin(x * np.pi / 250.0) * np.cos(y * np.pi / 250.0) + 0.02 * x


DENSE_ROWS = [  # (picks, horizon, seed)
    (50_000, smooth_horizon, 1),
    (50_000, smooth_horizon, 2),
    (20_000, smooth_horizon, 3),
    (20_000, tight_folds, 3),
]


def beside_gmt(folder, what, xyz, shape, inc, truth, runs=2, note=None, gain=False, gmt_runs=1):
    """Minimum curvature of `xyz` onto `shape` (columns, rows) nodes at `inc`: voridez
    (every core, one thread; the best of `runs` each) beside GMT surface
    (the best of `gmt_runs`), each with its mean distance from `truth`.
    `note(one thread's time)` adds to voridez's lines; `gain` prints every
    core's gain over one thread."""
    measured = by_threads(lambda: voridez_gridding(xyz, *shape, inc), runs)
    extra = note(measured["1 thread"][0]) if note else ""
    err = np.abs(values_of(measured["1 thread"][1]) - truth).mean()
    for setting, (t, _) in measured.items():
        line("voridez", f"{what} ({setting})", t, f"error {err:.3f} m{extra}")
    if gain:
        setting, (t_all, _) = next(iter(measured.items()))
        print(f"  voridez {setting} / one thread: {measured['1 thread'][0] / t_all:.2f} times as fast")
    try:
        t_gmt, theirs = min(gmt_surface(folder, xyz, *shape, inc) for _ in range(gmt_runs))
    except (OSError, Exception) as e:
        print(f"  gmt: not available or failed ({type(e).__name__}); skipped")
        return
    line("gmt", what, t_gmt, f"error {np.abs(theirs - truth).mean():.3f} m")
    ratio("gmt", times(measured), t_gmt)


def min_curvature_dense(folder):
    print("\nMinimum curvature on dense picks, 1,000 x 1,000 nodes at 50 m: voridez (every core, one")
    print("thread) beside GMT surface (one core, default convergence); the error is the mean distance")
    print("from the horizon the picks came from; the folds' row is the smooth row's rough twin")
    inc, side = 50.0, 1000
    span = inc * (side - 1)
    j, i = np.mgrid[0:side, 0:side]
    smooth_time = {}
    for count, horizon, seed in DENSE_ROWS:
        rng = np.random.default_rng(seed)
        x, y = rng.uniform(0.0, span, count), rng.uniform(0.0, span, count)
        xyz = np.column_stack([x, y, horizon(x, y)])
        what = f"{count:,} picks of {horizon.__name__.replace('_', ' ')} (draw {seed})"

        def note(one):
            if horizon is smooth_horizon:
                smooth_time[(count, seed)] = one
            elif (count, seed) in smooth_time:
                return f"; one thread {one / smooth_time[(count, seed)]:.2f}x its smooth twin"
            return ""

        beside_gmt(folder, what, xyz, (side, side), inc, horizon(i * inc, j * inc), note=note, gmt_runs=2)


def broad_horizon(x, y, span, fold):
    """A broad regional horizon over a map `span` wide: a dip, two domes and
    folds `fold` wide."""
    return (2500.0 - 0.02 * x + 0.008 * y
            - 60.0 * np.exp(-((x - 0.3 * span) ** 2 + (y - 0.6 * span) ** 2) / (0.15 * span) ** 2)
            - 40.0 * np.exp(-((x - 0.7 * span) ** 2 + (y - 0.3 * span) ** 2) / (0.2 * span) ** 2)
            + 15.0 * np.sin(2 * np.pi * x / fold) * np.cos(2 * np.pi * y / (1.3 * fold)))


BROAD_ROWS = [  # (picks, nodes a side, folds across in cells)
    (50_000, 1000, 400),
    (50_000, 1000, 900),
    (200_000, 2000, 400),
    (200_000, 2000, 900),
]


def min_curvature_broad(folder):
    print("\nMinimum curvature on broad regional horizons (a dip with two domes and folds 400 or 900")
    print("cells across) at 50 m: voridez (every core, one thread) beside GMT surface (one core); the")
    print("error is the mean distance from the horizon the picks came from")
    inc = 50.0
    for count, side, fold_cells in BROAD_ROWS:
        span = inc * (side - 1)
        rng = np.random.default_rng(count + side + fold_cells)
        x, y = rng.uniform(0.0, span, count), rng.uniform(0.0, span, count)
        xyz = np.column_stack([x, y, broad_horizon(x, y, span, fold_cells * inc)])
        j, i = np.mgrid[0:side, 0:side]
        truth = broad_horizon(i * inc, j * inc, span, fold_cells * inc)
        what = f"{count:,} picks, folds {fold_cells} cells, {side} x {side}"
        # The best of three runs each: the threads' gain over one thread is
        # read from these two times.
        beside_gmt(folder, what, xyz, (side, side), inc, truth, runs=3, gain=True)


MEMORY_CHILD = """
import resource, sys
import numpy as np
sys.path[:0] = {path!r}
import voridez as vz
xyz = np.load({picks!r})
side, inc = {side}, {inc}
geom = vz.GridGeometry(0.0, 0.0, inc, inc, side, side)
points = vz.PointSet.from_xyz(xyz[:, 0], xyz[:, 1], xyz[:, 2])
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
points.to_surface(geom, "min_curvature")
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
"""

GMT_MEMORY_CHILD = """
import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, capture_output=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)
"""


def min_curvature_memory(folder):
    print("\nMinimum curvature's peak memory on a broad horizon of 2,000 x 2,000 nodes at 25 m, per node:")
    print("voridez above the process's size before the call (the surface made included), GMT surface's")
    print("whole process (its picks included)")
    side, inc = 2000, 25.0
    span = inc * (side - 1)
    for count in (2_000, 50_000, 200_000, 1_000_000):
        rng = np.random.default_rng(count)
        x, y = rng.uniform(0.0, span, count), rng.uniform(0.0, span, count)
        xyz = np.column_stack([x, y, broad_horizon(x, y, span, 400 * inc)])
        picks = os.path.join(folder, "memory_picks.npy")
        np.save(picks, xyz)
        code = MEMORY_CHILD.format(path=sys.path, picks=picks, side=side, inc=inc)
        ours = int(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout)
        note = f"voridez {ours / side**2:5.1f} B/node ({ours / 1e6:.0f} MB)"
        try:
            binary = os.path.join(folder, "memory_picks.bin")
            np.ascontiguousarray(xyz).tofile(binary)
            cmd = ["gmt", "surface", binary, "-bi3d", f"-R0/{span!r}/0/{span!r}", f"-I{inc!r}", "-Ti0.25",
                   f"-G{os.path.join(folder, 'memory.b')}=bd"]
            theirs = int(subprocess.run([sys.executable, "-c", GMT_MEMORY_CHILD, *cmd], check=True,
                                        capture_output=True, text=True, cwd=folder).stdout)
            note += f"; gmt {theirs / side**2:5.1f} B/node ({theirs / 1e6:.0f} MB)"
        except (OSError, Exception) as e:
            note += f"; gmt not available or failed ({type(e).__name__})"
        print(f"  {count:>9,} picks: {note}")


def min_curvature_calm(folder):
    print("\nMinimum curvature where close picks disagree, beside GMT surface (-Ti0.25, one core): a dome")
    print("of 200 picks on 101 x 81 nodes at 50 m with a fault of 20 pick pairs 10 m apart and 100 m")
    print("of throw; one such pair; 25 wells of 8 picks within 30 m with 5 % noise; one pick 3.5 km")
    print("beyond the lattice; narrow corridors of sparse picks of unrelated values, and of a smooth horizon")

    # Each layout's time on one thread beside GMT's command (its start
    # included), summed up at the end of the section.
    timed = []

    def both(xyz, ncol, nrow, inc, origin):
        t_ours, surface = one_thread(lambda: best(lambda: voridez_gridding(xyz, ncol, nrow, inc, origin), 1))
        ours = values_of(surface)
        try:
            t_gmt, theirs = gmt_surface(folder, xyz, ncol, nrow, inc, origin=origin)
            timed.append((f"{len(xyz)} picks, {ncol} x {nrow}", t_ours, t_gmt))
        except (OSError, Exception):
            theirs = np.full_like(ours, np.nan)
        return ours, theirs

    def leave(z, v):
        return max(v.min() - z.min(), 0.0), max(z.max() - v.max(), 0.0)

    origin, ncol, nrow, inc = (459000.0, 5930000.0), 101, 81, 50.0
    j, i = np.mgrid[0:nrow, 0:ncol]
    X, Y = origin[0] + i * inc, origin[1] + j * inc
    rng = np.random.default_rng(4)
    x, y = rng.uniform(origin[0], origin[0] + 5000, 200), rng.uniform(origin[1], origin[1] + 4000, 200)
    base = np.c_[x, y, dome(x, y)]
    fy, fx = np.linspace(origin[1] + 400, origin[1] + 3600, 20), np.full(20, origin[0] + 2500.0)
    fault = np.r_[base, np.c_[fx - 5, fy, dome(fx - 5, fy)], np.c_[fx + 5, fy, dome(fx + 5, fy) - 100]]
    ours, theirs = both(fault, ncol, nrow, inc, origin)
    print("  fault: the surface leaves the picks' range by {:.1f} m below and {:.1f} m above, GMT's by {:.1f} "
          "and {:.1f} (range {:.0f} m)".format(*leave(ours, fault[:, 2]), *leave(theirs, fault[:, 2]),
                                              np.ptp(fault[:, 2])))
    px, py = origin[0] + 2500.0, origin[1] + 2000.0
    pair = np.r_[base, [[px - 5, py, dome(px - 5, py)], [px + 5, py, dome(px + 5, py) - 100]]]
    (a0, b0), (a1, b1) = both(base, ncol, nrow, inc, origin), both(pair, ncol, nrow, inc, origin)
    far = np.hypot(X - px, Y - py) >= 500
    print(f"  one pair: moves the surface 500 m away by up to {np.abs(a1 - a0)[far].max():.2f} m, GMT's by "
          f"{np.abs(b1 - b0)[far].max():.2f} m (0.5 % of the range {0.005 * np.ptp(pair[:, 2]):.2f} m)")
    rng = np.random.default_rng(7)
    wx, wy = rng.uniform(origin[0] + 300, origin[0] + 4700, 25), rng.uniform(origin[1] + 300, origin[1] + 3700, 25)
    cx, cy = np.repeat(wx, 8) + rng.uniform(-15, 15, 200), np.repeat(wy, 8) + rng.uniform(-15, 15, 200)
    clean = np.c_[cx, cy, dome(cx, cy)]
    noise = rng.uniform(-1, 1, 200) * 0.05 * np.ptp(clean[:, 2])
    (a0, b0), (a1, b1) = both(clean, ncol, nrow, inc, origin), both(clean + np.c_[0 * noise, 0 * noise, noise],
                                                                     ncol, nrow, inc, origin)
    top = np.abs(noise).max()
    print(f"  clusters: noise gain {np.abs(a1 - a0).max() / top:.2f}, GMT {np.abs(b1 - b0).max() / top:.2f}")
    beyond = np.r_[base, [[origin[0] + 8500.0, origin[1] + 2000.0, dome(origin[0] + 8500.0, origin[1] + 2000.0)]]]
    inner = (i >= 10) & (i <= 90) & (j >= 10) & (j <= 70)
    a0, _ = both(base, ncol, nrow, inc, origin)
    a1, b1 = both(beyond, ncol, nrow, inc, origin)
    print(f"  a pick 3.5 km beyond: interior error {np.abs(a0 - dome(X, Y))[inner].mean():.3f} m without it, "
          f"{np.abs(a1 - dome(X, Y))[inner].mean():.3f} m with it (GMT {np.abs(b1 - dome(X, Y))[inner].mean():.3f})")
    corridors = [(16, 3000, 6, 1), (3, 300, 20, 2), (8, 600, 10, 3), (4, 400, 20, 4), (5, 500, 10, 1),
                 (8, 600, 20, 1), (3, 300, 30, 3), (3, 300, 20, 4), (5, 500, 20, 4)]
    for nc, nr, n, seed in corridors:
        rng = np.random.default_rng(seed)
        c = np.c_[rng.uniform(0, nc - 1, n) * inc, rng.uniform(0, nr - 1, n) * inc, rng.uniform(1000, 1067, n)]
        ours, theirs = both(c, nc, nr, inc, (0.0, 0.0))
        r = np.ptp(c[:, 2])
        gmt = max(leave(theirs, c[:, 2])) / r
        print(f"  corridor {nc} x {nr}, {n} picks (seed {seed}): leaves the picks' range by "
              f"{max(leave(ours, c[:, 2])) / r:.2f} of it, GMT {gmt:.2f} (bound 1.5 x GMT + 0.05: {1.5 * gmt + 0.05:.2f})")
    # Sparse picks of a smooth horizon along the same kind of strips: how far
    # the surface sags from it between the outermost picks.
    for nc, nr, n, seed in [(3, 300, 20, 1), (5, 500, 20, 2), (8, 600, 100, 1)]:
        rng = np.random.default_rng(seed)
        u, v = rng.uniform(0, nc - 1, n), rng.uniform(0, nr - 1, n)
        ours, theirs = both(np.c_[u * inc, v * inc, strip_horizon(u, v, nr)], nc, nr, inc, (0.0, 0.0))
        jj, ii = np.mgrid[0:nr, 0:nc]
        between = (jj >= v.min()) & (jj <= v.max())
        truth = strip_horizon(ii, jj, nr)
        print(f"  smooth corridor {nc} x {nr}, {n} picks: mean error between the picks "
              f"{np.abs(ours - truth)[between].mean():.2f} m, GMT {np.abs(theirs - truth)[between].mean():.2f} m")
    if timed:
        ratios = np.array([t / g for _, t, g in timed])
        what, t, g = timed[int(np.argmax(ratios))]
        print(f"  one thread beside GMT over these {len(timed)} surfaces: median {np.median(ratios):.2f} of its time, "
              f"the most {ratios.max():.2f} ({what}: {t * 1e3:.0f} ms, GMT {g * 1e3:.0f} ms)")


def strip_horizon(u, v, nrow):
    """A horizon with two folds along a strip of `nrow` nodes and a gentle
    ripple across it, at node positions (u, v)."""
    return 2000.0 - 0.2 * u + 0.05 * v + 15.0 * np.sin(4 * np.pi * v / nrow) + 3.0 * np.cos(u / 3.0 + v / 40.0)


def folded(i, j, n):
    return 2000.0 - 0.3 * i + 0.1 * j + 8.0 * np.sin(i / n * 3.0) * np.cos(j / n * 2.0)


def some_nodes(ncol, nrow, count, x0, x1, y0, y1, seed=3):
    rng = np.random.default_rng(seed)
    nodes = set()
    while len(nodes) < count:
        nodes.add((int(rng.integers(int(x0 * ncol), max(int(x0 * ncol) + 1, int(x1 * ncol)))),
                   int(rng.integers(int(y0 * nrow), max(int(y0 * nrow) + 1, int(y1 * nrow))))))
    return sorted(nodes)


NOISE_LAYOUTS = {
    "south half, dense": (200, 200, lambda: some_nodes(200, 200, 5689, 0, 1, 0, 0.5)),
    "south half, dense, smaller": (100, 100, lambda: some_nodes(100, 100, 1439, 0, 1, 0, 0.5)),
    "cluster in one corner": (120, 120, lambda: some_nodes(120, 120, 39, 0, 0.15, 0, 0.15)),
    "line of wells plus one": (150, 150, lambda: [(20 + 12 * k, 30 + 9 * k) for k in range(9)] + [(120, 20)]),
    "strip of picks along one edge": (120, 60, lambda: some_nodes(120, 60, 20, 0, 1, 0, 0.08)),
    "field in the centre": (150, 150, lambda: some_nodes(150, 150, 58, 0.4, 0.6, 0.4, 0.6)),
    "scattered wells": (150, 150, lambda: some_nodes(150, 150, 30, 0, 1, 0, 1)),
    "five picks in a corner": (180, 180, lambda: some_nodes(180, 180, 5, 0, 0.1, 0, 0.1)),
    "picks 20 nodes from every edge": (120, 120, lambda: some_nodes(120, 120, 1500, 1 / 6, 5 / 6, 1 / 6, 5 / 6)),
    "middle of a narrow strip": (8, 300, lambda: some_nodes(8, 300, 12, 0, 1, 0.4, 0.6)),
}


def min_curvature_noise(folder):
    print("\nMinimum curvature and noise: picks of a folded horizon on nodes, then the same picks")
    print("with noise of 1 % of their range. gain = largest move of the surface over the largest")
    print("noise; `apart` = largest gap between voridez's and GMT's clean surfaces over the range")
    print("of GMT's (GMT converged to 1e-7)")
    for name, (ncol, nrow, nodes_of) in NOISE_LAYOUTS.items():
        nodes = nodes_of()
        clean = np.array([(i, j, folded(i, j, ncol)) for i, j in nodes], float)
        noise = np.random.default_rng(5).uniform(-1, 1, len(clean)) * 0.01 * np.ptp(clean[:, 2])
        noisy = clean.copy()
        noisy[:, 2] += noise
        ours = [voridez_surface(p, ncol, nrow, 1.0) for p in (clean, noisy)]
        gain = np.abs(ours[1] - ours[0]).max() / np.abs(noise).max()
        note = f"gain {gain:6.2f}"
        try:
            theirs = [gmt_surface(folder, p, ncol, nrow, 1.0, "1e-7")[1] for p in (clean, noisy)]
            gmt_gain = np.abs(theirs[1] - theirs[0]).max() / np.abs(noise).max()
            apart = np.abs(ours[0] - theirs[0]).max() / np.ptp(theirs[0])
            note += f", GMT {gmt_gain:6.2f}; apart {apart:.3f}"
        except (OSError, Exception) as e:
            note += f" (gmt not available or failed: {type(e).__name__})"
        print(f"  {name:<34} {ncol:>4} x {nrow:<4} {len(nodes):>5} picks  {note}")


def min_curvature_curves(folder):
    print("\nMinimum curvature on exact picks along curves, 1,000 x 1,000 nodes at 25 m: voridez (every")
    print("core, one thread) beside GMT surface (one core); the error is the mean distance from the")
    print("horizon the picks came from over the map")
    side, inc = 1000, 25.0
    span = inc * (side - 1)
    j, i = np.mgrid[0:side, 0:side]

    def dome(x, y):
        dx, dy = (x - span / 2) / 1000.0, (y - span / 2) / 1000.0
        return 1830.0 + 2.0 * (dx * dx + 1.6 * dy * dy) + 6.0 * np.sin(1.3 * dx + 0.4) * np.cos(0.9 * dy)

    rng = np.random.default_rng(1)
    rows = []
    angle = rng.uniform(0.0, 2.0 * np.pi, 2_000)
    rows.append(("2,000 picks on a circle 16 km across",
                 np.column_stack([span / 2 + 8000.0 * np.cos(angle), span / 2 + 8000.0 * np.sin(angle)])))
    t = rng.uniform(0.0, 1.0, 200_000)
    rows.append(("200,000 picks along the diagonal", np.column_stack([t * span, t * span])))
    for draw in (1, 2):
        ends = np.random.default_rng(draw).uniform(0.0, span, (3, 2, 2))
        t = np.random.default_rng(draw).uniform(0.0, 1.0, (3, 1_000, 1))
        lines = ends[:, :1, :] + t * (ends[:, 1:, :] - ends[:, :1, :])
        rows.append((f"three straight lines of 1,000 picks (draw {draw})", lines.reshape(-1, 2)))
    truth = dome(i * inc, j * inc)
    for what, at in rows:
        beside_gmt(folder, what, np.column_stack([at, dome(at[:, 0], at[:, 1])]), (side, side), inc, truth)


def min_curvature_dip(folder):
    print("\nMinimum curvature on 2-D lines across a horizon of gentle folds, level and tilted by a regional")
    print("dip, 10 x 8 km at 50 m: voridez (every core, one thread) beside GMT surface (one core); the error")
    print("is the mean distance from the horizon the picks came from over the map")
    inc, (ncol, nrow) = 50.0, (201, 161)
    j, i = np.mgrid[0:nrow, 0:ncol]
    rng = np.random.default_rng(6)
    ends = rng.uniform((0.0, 0.0), (10_000.0, 8_000.0), (3, 2, 2))
    t = np.linspace(0.0, 1.0, 400)[None, :, None]
    at = (ends[:, :1, :] + t * (ends[:, 1:, :] - ends[:, :1, :])).reshape(-1, 2)
    for dip in (0.0, 4.0):
        def horizon(x, y):
            tilt = np.tan(np.radians(dip)) * (0.8 * x + 0.6 * y)
            return 1500.0 + 40.0 * np.sin(x / 700.0) * np.cos(y / 900.0) + tilt

        beside_gmt(folder, f"three lines of 400 picks, dip {dip:g} degrees", np.column_stack([at, horizon(*at.T)]),
                   (ncol, nrow), inc, horizon(i * inc, j * inc))


def min_curvature_cell_centres(folder):
    print("\nMinimum curvature on a grid's values at its cells' centres, gridded back onto its nodes (25 m):")
    print("voridez (every core, one thread) beside GMT surface (one core); the error is the mean distance")
    print("from the grid's own nodes. Across faults the passes that meet such picks crawl or stall,")
    print("and the surface is told short of the tolerance or met within what its cells cannot read. Then")
    print("the faulted horizon itself at the cells' centres (a raster stored by cells), whose steps no")
    print("lattice read bilinearly meets exactly: the error is from the horizon at the nodes")
    inc, side = 25.0, 400

    def horizon(i, j, throw):
        """The horizon at fractional nodes (i, j): two faults across the
        map, the second stepping the other way."""
        smooth = 1500.0 + 0.05 * i + 0.02 * j + 20.0 * np.sin(i / 60.0) * np.cos(j / 45.0)
        return smooth + throw * (i + 0.4 * j > 0.5 * side) - 0.5 * throw * (j - 0.3 * i > 0.45 * side)

    j, i = np.mgrid[0:side, 0:side]
    cj, ci = np.mgrid[0:side - 1, 0:side - 1]
    for throw in (0.0, 40.0):
        grid = horizon(i, j, throw)
        centres = 0.25 * (grid[:-1, :-1] + grid[1:, :-1] + grid[:-1, 1:] + grid[1:, 1:])
        xyz = np.column_stack([(ci.ravel() + 0.5) * inc, (cj.ravel() + 0.5) * inc, centres.ravel()])
        what = f"{xyz.shape[0]:,} cell centres, {side} x {side}, " + (f"faults of {throw:g} m" if throw else "no fault")
        beside_gmt(folder, what, xyz, (side, side), inc, grid, runs=1)
    for offset in (0.5, 0.4):
        xyz = np.column_stack([(ci.ravel() + offset) * inc, (cj.ravel() + offset) * inc,
                               horizon(ci.ravel() + offset, cj.ravel() + offset, 40.0)])
        what = f"{xyz.shape[0]:,} picks of the faulted horizon {offset:g} of a cell off the nodes, {side} x {side}"
        beside_gmt(folder, what, xyz, (side, side), inc, horizon(i, j, 40.0), runs=1)


def contour_vertices(values, inc, share):
    """The vertices of the iso-lines of `values` ([i][j] nodes at `inc`) every
    `share` of their range, each at its line's level: a contour file's points."""
    surface = vz.Surface.from_numpy(vz.GridGeometry(0.0, 0.0, inc, inc, *values.shape), values)
    return np.array([(x, y, level) for level, parts in surface.iso_lines(interval=share * float(np.ptp(values)))
                     for part in parts for x, y in part])


def shared_grid(path):
    """The values ([i][j]) and spacing of a grid of the shared samples, or
    None where the folder is absent."""
    path = os.path.join(shared_folder(), path)
    if not os.path.isfile(path):
        return None
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        surface = vz.GeoData("m").load_surface("grid", path)
    return np.asarray(surface.to_numpy(), float), float(surface.geometry.xinc)


def min_curvature_contours(folder):
    print("\nMinimum curvature from contours: a horizon's iso-lines every 2 % of its range, their")
    print("vertices gridded back onto its lattice; voridez (every core, one thread) beside GMT surface")
    print("(one core); the error is the mean distance from the horizon")
    inc, side = 25.0, 600
    j, i = np.mgrid[0:side, 0:side].astype(float)
    horizon = 2000.0 + 0.03 * i - 0.02 * j
    for ci, cj, amp, width in ((150, 200, 60, 60), (420, 380, -50, 90), (300, 520, 40, 45), (480, 100, -30, 70)):
        horizon += amp * np.exp(-((i - ci) ** 2 + (j - cj) ** 2) / (2 * width * width))
    horizon = horizon.T.copy()  # [i][j]
    for what, values, spacing in (("domes and basins, 600 x 600", horizon, inc),
                                  ("the same across a fault of 30 m", horizon + 30.0 * (np.add.outer(
                                      np.arange(side), 0.5 * np.arange(side)) > 0.7 * side), inc)):
        xyz = contour_vertices(values, spacing, 0.02)
        beside_gmt(folder, f"{what}, {len(xyz):,} vertices", xyz, values.shape, spacing, values.T, runs=1)
    grid = shared_grid("irap_grid/resinsight_volantis_rot30.irap")
    if grid is None:
        print("  Volantis: the shared samples are absent; skipped")
        return
    values, spacing = grid
    xyz = contour_vertices(values, spacing, 0.02)
    beside_gmt(folder, f"Volantis (faulted), {values.shape[0]} x {values.shape[1]}, {len(xyz):,} vertices", xyz,
               values.shape, spacing, values.T, runs=1)


def min_curvature_strips(folder):
    print("\nMinimum curvature on long narrow strips at 10 m (a corridor's lattice), 500 picks of a")
    print("profile with 0.1 m of noise: voridez (every core, one thread) beside GMT surface (one core);")
    print("the error is the mean distance from the profile")
    inc = 10.0
    for ncol, nrow in ((3, 200_000), (8, 100_000)):
        rng = np.random.default_rng(3)
        x, y = rng.uniform(0.0, (ncol - 1) * inc, 500), rng.uniform(0.0, (nrow - 1) * inc, 500)
        xyz = np.column_stack([x, y, 50.0 * np.sin(y / 3000.0) + rng.normal(0.0, 0.1, 500)])
        j, _ = np.mgrid[0:nrow, 0:ncol]
        beside_gmt(folder, f"{ncol} x {nrow:,} nodes", xyz, (ncol, nrow), inc, 50.0 * np.sin(j * inc / 3000.0))


def main():
    print(f"peers: voridez {vz.__version__}; {load_line()}")
    with tempfile.TemporaryDirectory() as folder:
        las(folder)
        real_las()
        las_write(folder)
        text_grids(folder)
        grid_exchange(folder)
        delaunay()
        isolines(folder)
        gridding()
        min_curvature_speed(folder)
        min_curvature_dense(folder)
        min_curvature_broad(folder)
        min_curvature_curves(folder)
        min_curvature_dip(folder)
        min_curvature_strips(folder)
        min_curvature_cell_centres(folder)
        min_curvature_contours(folder)
        min_curvature_memory(folder)
        min_curvature_accuracy(folder)
        min_curvature_calm(folder)
        min_curvature_noise(folder)
    print(f"\npeers: done; {load_line()}")


if __name__ == "__main__":
    main()
