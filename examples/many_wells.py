"""Many wells at once on Dask: the net porosity zone table of every well of a
field, one well per task.

    pip install ".[dask]"                 # dask, distributed and pandas
    python3 examples/many_wells.py ROOT [--scheduler ADDRESS] [--workers N]

ROOT is laid out as examples/data is: one folder per well under wells/ (its
.wellpath surveys and LAS logs; the folder's name is the well's identifier)
and Petrel well-tops files under tops/. Each well is one task on a Dask
cluster: a local cluster of worker processes by default (--workers of them,
one thread each; Dask's count by default), or the running cluster whose
scheduler is at ADDRESS. A task loads its well folder with the tops of
that well into a project of its own and computes the net PHIE zone table of
the README (cutoffs PHIE >= 0.10, SW <= 0.6, VSH <= 0.4, not pivoted); the
driver concatenates the tables in the order of the well folders' names. The
result holds the same rows and values as one project holding every well,
the tops files loaded in the order of their names (`serial_zone_table`).

What crosses between processes is plain data: a task gets the path of its
well folder, its identifier and its own lines of each tops file (each
worker gets the files' headers and columns once), and returns a pandas
frame. The folders must be readable by the workers under the same paths
(a shared file system for a cluster on other machines). Run as a script, the task travels to the workers with its code; imported as the
module many_wells, it travels by name, and the workers import this file
(those of a local cluster start with the driver's import path).

How a task gets the tops of its well, and the same tops as one project of
all wells would give it:

- A row of a tops file belongs to the well folder its well text names: the
  text, trimmed, compared with letter case ignored and ' ', '-' and '/' read
  as '_', equals the folder's name so read, or begins with it followed by
  '_' (a bore: "NF-3 st1" names the bore st1 of NF-3). Where several folders
  match, the longest name wins. This is the rule `GeoData.load_well_tops`
  routes picks by; rows of no well folder are left out, with a warning.
- A project orders zones by the stratigraphic column it infers from every
  top it holds, taken up by each load that adds or moves a top: where wells
  disagree, most bores decide, and a tie goes to the order first met. The
  driver infers each file's column once over all the wells, and tells the
  pairs of tops they disagree on; every task loads it with its own rows:
  the column's names come first, picked in a placeholder well of that file
  that has no survey (so it holds no zone), so that where the task's well
  disagrees, the tie goes to the column. A task tells how many tops its own
  rows of each file added, and the table's zones follow the column of the
  last file that added a top to any well.
"""

import argparse
import atexit
import os
import shutil
import tempfile
import warnings
from collections.abc import Callable, Sequence
from typing import Any

import pandas as pd

import voridez as vz

UNIT = "m"
CURVE = "PHIE"
# The net cutoffs as plain numbers: a task run from this file as a script
# carries the module's values with its code, and voridez objects stay in the
# process that makes them.
CUTOFFS = {"phi_min": 0.10, "sw_max": 0.6, "vsh_max": 0.4}
VSH = "VSH"
# The top the placeholder well is loaded with and which is removed at once.
COLUMN_TOP = "placeholder"
# What a tops load says of the pairs of tops its wells order both ways: the
# driver says it once for the field, the tasks (where the placeholder is one
# of the sides) not.
DISAGREE = "bores disagree on the order of"

# What every task gets of one tops file (`TopsFile.spec`): its name, its
# header, its column and its place among the files.
FileSpec = tuple[str, str, list[str], int]
# One task: the well folder, the identifier and its own rows of each file.
Task = tuple[str, str, list[list[str]]]


def zone_table(geo: vz.GeoData) -> pd.DataFrame:
    """The net PHIE zone table of every well of `geo`, tidy (zone, bore, mean)."""
    return geo.wells.zone_table(CURVE, cut=vz.NetSettings(**CUTOFFS), vsh=VSH)


# ---- the field's layout ------------------------------------------------------------


def well_ids(root: str) -> list[str]:
    """The well folders under ROOT/wells, by name: the order the wells take in
    the table (as a project loading them in that order holds them)."""
    wells = os.path.join(root, "wells")
    return sorted(name for name in os.listdir(wells) if os.path.isdir(os.path.join(wells, name)))


def tops_files(root: str) -> list[str]:
    """The tops files under ROOT/tops, by name (none when it is absent)."""
    tops = os.path.join(root, "tops")
    if not os.path.isdir(tops):
        return []
    return [os.path.join(tops, name) for name in sorted(os.listdir(tops))
            if os.path.isfile(os.path.join(tops, name))]


def serial_zone_table(root: str) -> pd.DataFrame:
    """The same table from one project holding every well and the tops."""
    geo = vz.GeoData(UNIT)
    for well_id in well_ids(root):
        geo.load_well(well_id, files=os.path.join(root, "wells", well_id))
    for path in tops_files(root):
        geo.load_well_tops(path)
    return zone_table(geo)


# ---- each well's share of the tops files --------------------------------------------

# The white space a tops file's bytes are split at (read as Latin-1), and the
# Unicode white space trimmed off a well text before it is compared.
_LATIN1_SPACE = "\t\n\v\f\r \x85\xa0"
_UNICODE_SPACE = _LATIN1_SPACE + "\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a" \
                                 "\u2028\u2029\u202f\u205f\u3000"


def name_key(text: str) -> str:
    """A well text or identifier as wells are matched: trimmed, ASCII letters
    lower-cased, ' ', '-' and '/' read as '_'."""
    out = []
    for c in text.strip(_UNICODE_SPACE):
        out.append("_" if c in " -/" else c.lower() if "A" <= c <= "Z" else c)
    return "".join(out)


def row_tokens(line: str) -> list[str]:
    """The tokens of a row: split at white space outside double quotes, the
    quotes dropped."""
    tokens: list[str] = []
    current: list[str] = []
    quoted = False
    for c in line:
        if c == '"':
            quoted = not quoted
        elif not quoted and c in _LATIN1_SPACE:
            if current:
                tokens.append("".join(current))
                current = []
        else:
            current.append(c)
    if current:
        tokens.append("".join(current))
    return tokens


class WellFinder:
    """Which well folder a row's well text names (see the module's text)."""

    def __init__(self, ids: Sequence[str]) -> None:
        self.by_key: dict[str, str] = {}
        for well_id in ids:
            self.by_key.setdefault(name_key(well_id), well_id)

    def __call__(self, text: str) -> str | None:
        key = name_key(text)
        if key in self.by_key:
            return self.by_key[key]
        # The longest folder name that the text's key begins with, '_' after it.
        end = key.rfind("_")
        while end > 0:
            if key[:end] in self.by_key:
                return self.by_key[key[:end]]
            end = key.rfind("_", 0, end)
        return None


class TopsFile:
    """One Petrel tops file split by well: its header, each well's rows (the
    lines as written) and the column a project infers from all its picks."""

    WELL, SURFACE, KIND = 10, 9, 8  # token positions in a row

    def __init__(self, path: str, find_well: Callable[[str], str | None]) -> None:
        self.path = path
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
        lines = text.split("\n")
        self.header = ""
        self.rows: dict[str, list[str]] = {}
        self.unknown: list[str] = []
        self.picks = 0
        self.horizon_wells: dict[str, None] = {}  # the well texts of the horizon picks, as a set in file order
        for at, line in enumerate(lines):
            if _ascii_lower(line.strip(_LATIN1_SPACE)) == "end header":
                self.header = "\n".join(lines[:at + 1]) + "\n"
                self._split(lines[at + 1:], find_well)
                break
        self.disagreements: list[str] = []  # what the file's wells disagree on, as a project says it
        self.column = self._column()
        self.index = 0  # the file's place among the tops files (its placeholder's)

    def _split(self, lines: list[str], find_well: Callable[[str], str | None]) -> None:
        for line in lines:
            row = line.strip(_LATIN1_SPACE)
            if row.startswith("#"):
                continue
            tokens = row_tokens(row)
            if len(tokens) <= self.WELL or _ascii_lower(tokens[self.KIND]) not in ("horizon", "other"):
                continue
            self.picks += 1
            if _ascii_lower(tokens[self.KIND]) == "horizon":
                self.horizon_wells.setdefault(tokens[self.WELL].strip(_UNICODE_SPACE), None)
            well_id = find_well(tokens[self.WELL])
            if well_id is None:
                if tokens[self.WELL] not in self.unknown:
                    self.unknown.append(tokens[self.WELL])
            else:
                self.rows.setdefault(well_id, []).append(line)

    def _column(self) -> list[str]:
        # A project infers the column from every top it holds once a pick
        # lands: a placeholder well for each well text of the file's horizon
        # picks receives them (loaded from the one-top file; the column comes
        # from the picks of this file).
        geo = vz.GeoData(UNIT)
        with warnings.catch_warnings(record=True) as told:
            warnings.simplefilter("always")
            for text in self.horizon_wells:
                main = geo.load_well(text, files=os.path.join(scratch(), "column.csv")).sidetrack("")
                assert main is not None, "a well has its main bore"
                main.remove_top(COLUMN_TOP)
            geo.load_well_tops(self.path)
        self.disagreements = [str(w.message) for w in told if DISAGREE in str(w.message)]
        return geo.strat_order

    def spec(self) -> FileSpec:
        """What every task needs of this file: its name, its header, the
        column and the file's place (which names its placeholder well)."""
        return os.path.basename(self.path), self.header or "END HEADER\n", self.column, self.index


def column_picks(column: Sequence[str]) -> list[tuple[int, str]]:
    """The names of `column` the placeholder picks, with their depths: each
    name at its place, once (a bore holds one top of a name, letter case
    ignored)."""
    firsts: dict[str, tuple[int, str]] = {}
    for depth, name in enumerate(column, start=1):
        firsts.setdefault(_ascii_lower(name), (depth, name))
    return list(firsts.values())


def share_text(spec: FileSpec, well_id: str, rows: list[str]) -> str:
    """The tops file a task loads for `well_id`: the header, the column
    picked in the file's placeholder well, then the well's own `rows`."""
    _, header, column, index = spec
    holder = column_well(well_id, index)
    lines = [f'0 0 0 -999 -999 "-" {depth} -999 Horizon "{name}" "{holder}"' for depth, name in column_picks(column)]
    return header + "\n".join(lines + rows) + "\n"


def column_well(well_id: str, index: int) -> str:
    """The placeholder well of `well_id`'s task. The keys of the task's rows
    are the well's key, or begin with it and '_': a name whose key is
    neither takes none of them, and its own rows go to it alone."""
    key = name_key(well_id)
    return next(name for name in (f"~column{index}~", f"#column{index}#")
                if name_key(name) != key and not name_key(name).startswith(key + "_"))


def split_tops(root: str, ids: Sequence[str]) -> list[TopsFile]:
    """Every tops file of ROOT, split by well; warns of rows no folder takes
    and of files without picks, as a project of all wells would."""
    find_well = WellFinder(ids)
    files = [TopsFile(path, find_well) for path in tops_files(root)]
    for index, f in enumerate(files):
        f.index = index
    for f in files:
        for text in f.disagreements:
            warnings.warn(f"many_wells: {text}", stacklevel=4)
        if f.picks == 0:
            warnings.warn(f"many_wells: '{f.path}' holds no Horizon or Other picks", stacklevel=4)
        elif f.unknown:
            warnings.warn(f"many_wells: '{f.path}': picks of {', '.join(repr(w) for w in f.unknown)} name no "
                          f"well folder under '{os.path.join(root, 'wells')}' and are left out", stacklevel=4)
    return files


# ---- one task ----------------------------------------------------------------------


_scratch: str | None = None


def scratch() -> str:
    """This process's scratch folder, made at its first task and removed when
    the process ends: the tasks' shares of the tops files, each there while it
    is read, and the one-top file the placeholder well is loaded from. Files
    come and go; no folder is made or removed per task (slow on a busy disk)."""
    global _scratch
    if _scratch is None:
        # Two threads of one worker may both get here: each makes a folder,
        # each folder goes at the end, and the tasks use whichever stays.
        folder = tempfile.mkdtemp(prefix="many_wells-")
        with open(os.path.join(folder, "column.csv"), "w") as f:
            f.write(f"name,md\n{COLUMN_TOP},0\n")
        atexit.register(shutil.rmtree, folder, ignore_errors=True)
        _scratch = folder
    return _scratch


def well_task(well_dir: str, well_id: str, rows: Sequence[list[str]], files: Sequence[FileSpec]) -> pd.DataFrame:
    """The zone table of one well: its folder loaded with its share of each
    tops file (`rows`: its own rows of each file, `files`: what every task
    gets of them, `TopsFile.spec`, in the files' order). Runs on a worker;
    returns the frame, with the zones its bores hold in the order met under
    attrs["zones"] (the driver orders the zones of all wells by them, as one
    project would), and the tops its own rows of each file added under
    attrs["added"] (the table takes the column of the last adding file)."""
    geo = vz.GeoData(UNIT)
    well = geo.load_well(well_id, files=well_dir)
    added: list[int] = []
    for spec, own in zip(files, rows):
        column = spec[2]
        if column:
            # One placeholder per file, so that the file's column picks are
            # new to it. A well needs a file to load from: a tops file of
            # one top, removed at once, leaves the placeholder with nothing.
            holder = geo.load_well(column_well(well_id, spec[3]), files=os.path.join(scratch(), "column.csv"))
            main = holder.sidetrack("")
            assert main is not None, "a well has its main bore"
            main.remove_top(COLUMN_TOP)
        elif not own:
            added.append(0)  # neither a column nor a pick of this well
            continue
        handle, path = tempfile.mkstemp(suffix=f"-{spec[0]}", dir=scratch())
        try:
            with os.fdopen(handle, "wb") as f:
                f.write(share_text(spec, well_id, own).encode("latin-1"))
            with warnings.catch_warnings():
                warnings.filterwarnings("ignore", message=".*" + DISAGREE)
                added.append(geo.load_well_tops(path) - len(column_picks(column)))
        finally:
            os.unlink(path)
    frame = zone_table(geo)  # the placeholders have no survey, so no row
    frame.attrs["zones"] = [zone for bore in well.sidetracks() if bore.md_range() is not None
                            for zone, _, _ in bore.zones()]
    frame.attrs["added"] = added
    return frame


def zones_in_column(frames: Sequence[pd.DataFrame], column: Sequence[str]) -> list[str]:
    """The zone categories of the whole table: the zones in the order the
    wells meet them, those with a row kept, ranked by the column (names
    compared ignoring ASCII case, the first place of a name counting; names
    outside the column last)."""
    met = list(dict.fromkeys(zone for frame in frames for zone in frame.attrs.get("zones", [])))
    present: set[str] = set().union(*(frame["zone"].astype(str) for frame in frames)) if frames else set()
    rank: dict[str, int] = {}
    for place, name in enumerate(column):
        rank.setdefault(_ascii_lower(name), place)
    kept = [zone for zone in met if zone in present]
    return sorted(kept, key=lambda zone: rank.get(_ascii_lower(zone), len(column)))


def _ascii_lower(text: str) -> str:
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def gather_table(frames: Sequence[pd.DataFrame], files: Sequence[FileSpec]) -> pd.DataFrame:
    """The tasks' frames as one: rows in the wells' order, "zone" an ordered
    categorical over the zones of all of them, ranked by the last tops
    file's column (as in a project that loads the files in turn)."""
    if not frames:
        return zone_table(vz.GeoData(UNIT))  # the empty table, shaped as any other
    adding = [k for k in range(len(files)) if any(frame.attrs["added"][k] for frame in frames)]
    zones = zones_in_column(frames, files[adding[-1]][2] if adding else [])
    table = pd.concat(frames, ignore_index=True)
    # Built from lists of values, as the library builds its frames, so that
    # the columns take the types pandas gives such lists (a frame's trip
    # between processes may have changed them).
    columns: dict[str, Any] = {"zone": pd.Categorical(table["zone"].astype(str).tolist(), categories=zones, ordered=True)}
    for name in table.columns[1:]:
        columns[name] = table[name].tolist()
    return pd.DataFrame(columns)


# ---- the driver --------------------------------------------------------------------


def well_tasks(root: str) -> tuple[list[Task], list[FileSpec]]:
    """What the tasks are given: one (folder, identifier, own rows of each
    tops file) triple per well in the table's order, and what all of them
    get of the tops files (`TopsFile.spec` of each)."""
    ids = well_ids(root)
    files = split_tops(root, ids)
    tasks = [(os.path.join(root, "wells", well_id), well_id, [f.rows.get(well_id, []) for f in files])
             for well_id in ids]
    return tasks, [f.spec() for f in files]


def net_zone_table(root: str, scheduler: str | None = None, workers: int | None = None) -> pd.DataFrame:
    """The net PHIE zone table of every well under ROOT, one Dask task per
    well: on a local cluster of `workers` worker processes (one thread each;
    Dask's default count when None), or on the running cluster whose
    scheduler is at `scheduler`. Equals `serial_zone_table(root)`."""
    from dask import distributed

    dask: Any = distributed  # its classes carry no annotations
    tasks, files = well_tasks(root)
    if scheduler is not None:
        with dask.Client(scheduler) as client:
            return gather_table(_run(client, tasks, files), files)
    with dask.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with dask.Client(cluster) as client:
            return gather_table(_run(client, tasks, files), files)


def _run(client: Any, tasks: Sequence[Task], files: Sequence[FileSpec]) -> list[pd.DataFrame]:
    if not tasks:
        return []
    # What every task gets of the tops files (the column above all) goes to
    # each worker once, not with each task.
    [shared] = client.scatter([files], broadcast=True)
    # Run as a script, the task travels with its code; imported, it travels
    # as a reference to this module, which the workers import by name (a
    # local cluster's workers start with the driver's import path).
    futures = client.map(well_task, *zip(*tasks), files=shared, pure=False)
    frames: list[pd.DataFrame] = client.gather(futures)
    return frames


def main() -> None:
    parser = argparse.ArgumentParser(description=(__doc__ or "").split("\n\n")[0])
    parser.add_argument("root", help="the field's folder (wells/<id>/ folders, Petrel tops files in tops/)")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, help="worker processes of the local cluster (default: Dask's)")
    args = parser.parse_args()
    table = net_zone_table(args.root, scheduler=args.scheduler, workers=args.workers)
    pd.set_option("display.width", 120)
    print(table.to_string())


if __name__ == "__main__":
    main()
