"""A field of many wells on an executor: its zone table and its wells'
crossings with a surface, computed batch by batch in projects of their own
and joined into what one project holding every well would give.

A field's folder ``root`` is laid out as the bundled ``examples/data`` is: a
folder per well under ``root/wells`` (named by the well's identifier; its
surveys, LAS logs and tops CSV files, as ``GeoData.load_well`` reads a well
folder) and the field's tops files under ``root/tops``. Wells are taken in
the order of their folders' names, tops files in the order of theirs.

Each call cuts the wells into batches of ``batch`` wells, in that order,
and runs one task per batch on ``executor``: any
``concurrent.futures.Executor`` (a ``ProcessPoolExecutor``, a Dask
``Client``'s ``get_executor()``), or ``None`` for this process. A task
loads its wells into a project of its own and computes its part; the
driver joins the parts in order. A worker runs one batch at a time and the
call ends with the last batch done: give each worker several batches of a
zone table (a ``batch`` small enough that the wells make a few for every
worker), or the slowest batch of a single round sets the end, the more so
where the wells' logs differ in size. The crossings, whose batches cost
little beside a task's own cost to the executor, are cut into one batch a
worker unless ``batch`` is given (``intersections``). What travels between
processes is plain data (paths, identifiers, rows of picks, the
stratigraphic column, frames back), and the workers read the well folders
themselves: on several machines ``root`` must be on a file system they
share. A surface to cross reaches each worker once per call, not with
every batch, and each worker process unpickles it once: the processes of a
``ProcessPoolExecutor``, and the workers of a Dask client that all run on
this machine, map its pickle from a scratch file (in memory, in
``/dev/shm``, where the system has that folder with room for it, else in
``tempfile.gettempdir()``; written while the first batches load their
wells, removed when the call ends), the surface's values read from there
in place; a Dask cluster reaching other machines has
the pickle scattered to every worker; any other executor has the surface
handed with each batch. A worker keeps the last surface it unpickled until
the next call's replaces it (a process that read it from a file, whose
pages it keeps mapped meanwhile, lets it go at its next batch of any call).
The driver keeps a few batches in flight per worker and never holds more of
their results than that beside what it has joined; a ``tqdm`` bar shows the
batches done where tqdm is installed (``progress``).

The warnings the tasks' loads give are given again by the driver, in the
order of the wells, and the first failing batch in that order raises what
one project would raise. A crossing needs a bore's path, not its logs: the
crossings' tasks read no LAS file of a bore a survey places (nor tell of
one), while a bore without a survey reads its logs, which decide whether it
is there and where a well without any survey runs.

While a batch runs in a worker process, the library's kernels in it (a
large LAS file read on every core) take their share of the machine's cores
among the executor's worker processes there (``VORIDEZ_NUM_THREADS``, unless
the worker's environment sets it), so that the workers do not crowd one
another out.
"""

from __future__ import annotations

import collections
import concurrent.futures
import contextlib
import importlib
import mmap
import os
import pickle
import socket
import struct
import sys
import tempfile
import threading
import types
import urllib.parse
import uuid
import warnings
from collections.abc import Callable, Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, NamedTuple, TypeVar

from . import _voridez

try:
    import fcntl
except ImportError:  # a system without flock: scratch files written before the batches go
    fcntl = None  # type: ignore[assignment]

if TYPE_CHECKING:
    import pandas

    from ._voridez import AnySurface

R = TypeVar("R")
# A field's folder: a str or any os.PathLike of one.
Root = str | os.PathLike[str]

__all__ = ["FieldCrossings", "crossing_frames", "intersection", "intersections", "tops_files", "well_ids",
           "zone_table", "zone_table_dask"]

# Batches in flight per worker of the executor.
_IN_FLIGHT_PER_WORKER = 2


def well_ids(root: Root) -> list[str]:
    """The identifiers of the field's wells: the names of the folders under
    ``root/wells``, in the order the field's tables list them."""
    # The folder's listing says which entries are folders: no look-up per well.
    with os.scandir(os.path.join(root, "wells")) as entries:
        return sorted(entry.name for entry in entries if entry.is_dir())


def tops_files(root: Root) -> list[str]:
    """The field's tops files under ``root/tops`` in the order they are
    loaded (none when the folder is absent)."""
    tops = os.path.join(root, "tops")
    if not os.path.isdir(tops):
        return []
    return [os.path.join(tops, name) for name in sorted(os.listdir(tops)) if os.path.isfile(os.path.join(tops, name))]


# ---- running batches ----------------------------------------------------------------


class _Workers(NamedTuple):
    """What a call learns once of its executor's workers (a Dask client asks
    its scheduler, a round trip each time)."""

    count: int  # tasks they run at once
    # Of those, the most that run at once on one machine: its worker
    # processes there, each running one task at a time (`_captured`); None
    # where tasks may run in this process's threads or the executor does not say.
    per_machine: int | None
    here: bool  # every one a process of this machine, which reads the files the driver writes
    client: Any  # the Dask client whose executor it is, or None


def _workers(executor: concurrent.futures.Executor) -> _Workers:
    """What `executor` says of its workers, as far as it says."""
    client = getattr(executor, "_client", None)  # a Dask client's executor (``Client.get_executor``)
    if client is not None:
        try:
            threads = client.nthreads()
            hosts = collections.Counter(urllib.parse.urlsplit(address).hostname for address in threads)
        except Exception:  # a client that cannot tell: the machine's count, as if its workers were elsewhere
            return _Workers(os.cpu_count() or 1, None, False, client)
        return _Workers(max(1, int(sum(threads.values()))), max(hosts.values(), default=None), _all_here(set(hosts)),
                        client)
    count = getattr(executor, "_max_workers", None) or os.cpu_count() or 1
    pool = isinstance(executor, concurrent.futures.ProcessPoolExecutor)
    return _Workers(count, count if pool else None, pool, None)


def _in_flight(workers: _Workers) -> int:
    """How many batches the driver keeps submitted at once to `workers`."""
    return _IN_FLIGHT_PER_WORKER * workers.count


# The library's kernels read their thread count from this variable at every
# call (the machine's cores when it is not set).
_THREADS_VARIABLE = "VORIDEZ_NUM_THREADS"
_THREADS_LOCK = threading.Lock()
_THREADS_SET_BY = 0  # tasks of this process running under the count they set


@contextlib.contextmanager
def _cores_shared(tasks: int | None) -> Iterator[None]:
    """This machine's cores shared among the `tasks` tasks that run on it at
    once while this one runs: each task's kernels (a LAS file read on every
    core, say) take their share rather than every core, so that the tasks
    do not crowd the cores out between them. A count the worker's
    environment sets already stands."""
    global _THREADS_SET_BY
    if not tasks:
        yield
        return
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    with _THREADS_LOCK:
        ours = _THREADS_SET_BY > 0 or _THREADS_VARIABLE not in os.environ
        if ours:
            if _THREADS_SET_BY == 0:
                os.environ[_THREADS_VARIABLE] = str(max(1, cores // tasks))
            _THREADS_SET_BY += 1
    try:
        yield
    finally:
        if ours:
            with _THREADS_LOCK:
                _THREADS_SET_BY -= 1
                if _THREADS_SET_BY == 0:
                    del os.environ[_THREADS_VARIABLE]


def _progress_bar(progress: bool | None, total: int, what: str) -> Any:
    if progress is False:
        return None
    try:
        tqdm = importlib.import_module("tqdm.auto").tqdm
    except ImportError:
        if progress:
            raise ImportError("progress=True needs tqdm: pip install tqdm") from None
        return None
    return tqdm(total=total, desc=what, unit="batch")


# ---- a value every batch takes ---------------------------------------------------------


class _Pickled(NamedTuple):
    """What a task is given in place of a value the driver shares with every
    batch: a token of this sharing, and the value as `_packed` lays it out,
    as bytes (a Dask client scatters them to every worker, which hands each
    task its copy) or as the path of a file holding them (workers on this
    machine)."""

    token: str
    packed: Any  # bytes, a path, or in the driver the Dask future of the bytes


# Each out-of-band buffer of `_packed` starts at a multiple of this many
# bytes from the layout's start, so that what a buffer holds aligned (a
# surface's values) is aligned still where the layout is mapped (from a
# page's start) or held (a bytes object's content, aligned to 16).
_BUFFER_ALIGNMENT = 64


def _buffer_start(at: int) -> int:
    return -(-at // _BUFFER_ALIGNMENT) * _BUFFER_ALIGNMENT


def _packed(value: Any) -> list[Any]:
    """`value`'s pickle as pieces to be stored one after the other: the
    length of an index, the index (the pickle's stream and the sizes of its
    out-of-band buffers), then the buffers as they are, each from a multiple
    of `_BUFFER_ALIGNMENT` on (zeros before it). A surface's payload is one:
    it is never copied into the stream, and the surface `_unpacked` gives
    reads its values from the buffer in place."""
    buffers: list[pickle.PickleBuffer] = []
    stream = pickle.dumps(value, protocol=5, buffer_callback=buffers.append)
    raw = [b.raw() for b in buffers]
    index = pickle.dumps((stream, [r.nbytes for r in raw]), protocol=5)
    pieces: list[Any] = [struct.pack("<Q", len(index)), index]
    at = 8 + len(index)
    for r in raw:
        if _buffer_start(at) > at:
            pieces.append(bytes(_buffer_start(at) - at))
        at = _buffer_start(at) + r.nbytes
        pieces.append(r)
    return pieces


_NEVER_WRITTEN = "voridez.field: the value shared with this batch was never written (the call that shared it failed)"


def _unpacked(packed: memoryview) -> Any:
    """The value `_packed` laid out in `packed`, its buffers read in place
    (a file's mapping: nothing is copied before the value is built, and a
    surface reads its values there for as long as it lives)."""
    (length,) = struct.unpack_from("<Q", packed) if len(packed) >= 8 else (0,)
    if length == 0:  # the index's length is written last
        raise RuntimeError(_NEVER_WRITTEN)
    stream, sizes = pickle.loads(packed[8 : 8 + length])
    at, buffers = 8 + length, []
    for size in sizes:
        at = _buffer_start(at)
        buffers.append(packed[at : at + size])
        at += size
    return pickle.loads(stream, buffers=buffers)


# The value this worker process last unpickled from a `_Pickled`: (token,
# the file it came from or None, value). The batches of one call that this
# process runs unpickle it once; the next sharing's value replaces it.
_HELD: tuple[str, str | None, Any] | None = None
_HOLDING = threading.Lock()


def _given(value: Any) -> Any:
    """The value a task was given through `_shared`, in the task."""
    global _HELD
    if not isinstance(value, _Pickled):
        return value
    with _HOLDING:
        if _HELD is None or _HELD[0] != value.token:
            _HELD = None  # the former value freed before the next is read
            if isinstance(value.packed, str):
                # Mapped, not read: the surface reads its values from the
                # file's pages in the system's cache, shared by the workers
                # of this machine, and touches only those of the nodes its
                # wells cross.
                with open(value.packed, "rb") as f:
                    if fcntl is not None:  # the driver writes it while the batches start
                        fcntl.flock(f.fileno(), fcntl.LOCK_SH)
                    if os.fstat(f.fileno()).st_size == 0:  # no mapping of an empty file
                        raise RuntimeError(_NEVER_WRITTEN)
                    mapped = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
                _HELD = (value.token, value.packed, _unpacked(memoryview(mapped)))
            else:
                _HELD = (value.token, None, _unpacked(memoryview(value.packed)))
        return _HELD[2]


def _reading(value: Any) -> Callable[[], Any]:
    """What `_given(value)` gives, started now and taken by calling the
    result: a value this process has yet to read is read in a thread of its
    own meanwhile, so that a task does its other work while it waits for
    the driver to write the value's file, and while a surface is decoded
    without the interpreter lock (a worker's first batch loads its wells
    meanwhile). Its errors are raised where it is taken."""
    if not isinstance(value, _Pickled) or (_HELD is not None and _HELD[0] == value.token):
        return lambda: _given(value)
    reader = concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="voridez-field-read")
    try:
        read = reader.submit(_given, value)
    finally:
        reader.shutdown(wait=False)
    return read.result


def _let_go() -> None:
    """Drops a value read from a file whose sharing has ended (the file
    gone), so that a pool's process does not keep a call's surface for long."""
    global _HELD
    with _HOLDING:
        if _HELD is not None and _HELD[1] is not None and not os.path.exists(_HELD[1]):
            _HELD = None


def _all_here(hosts: set[str | None]) -> bool:
    """Whether every one of `hosts` (a Dask cluster's workers' hosts, from
    their addresses) is this machine, where they read the files the driver
    writes in its temporary folder."""
    here = {"127.0.0.1", "::1", "localhost", socket.gethostname()}
    if hosts and not hosts <= here:  # this machine's other addresses asked only when needed
        with contextlib.suppress(OSError):
            here.update(socket.gethostbyname_ex(socket.gethostname())[2])
    return bool(hosts) and hosts <= here


# A folder whose files are held in memory (Linux's tmpfs), never written to a disk.
_MEMORY_FOLDER = "/dev/shm"


def _scratch_folder(size: int) -> str:
    """Where a scratch file of `size` bytes goes: `_MEMORY_FOLDER` where the
    system has it with room for the file, else ``tempfile.gettempdir()``.
    A file in memory never waits on a disk: where other processes keep a
    disk busy, the kernel holds a process writing many pages back until
    theirs are written (a 2,000 x 2,000 surface's 32 MB took 0.3 s and more
    in one write of 15 to /tmp here, at most 22 ms to /dev/shm, its least
    16 ms against 11)."""
    with contextlib.suppress(OSError, AttributeError):  # no such folder, or no statvfs
        room = os.statvfs(_MEMORY_FOLDER)
        if os.access(_MEMORY_FOLDER, os.W_OK) and room.f_bavail * room.f_frsize >= size:
            return _MEMORY_FOLDER
    return tempfile.gettempdir()


# The scratch files this process holds open while it writes them: a process
# forked meanwhile (a process pool starting its workers) closes its copies,
# which would keep a removed file's space, and its lock, for its lifetime.
_SCRATCH: set[int] = set()


def _close_scratch() -> None:
    for fd in _SCRATCH:
        with contextlib.suppress(OSError):
            os.close(fd)
    _SCRATCH.clear()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_close_scratch)


def _write_scratch(fd: int, pieces: list[Any]) -> None:
    """`_packed`'s pieces into the file `fd`, the first (the index's length)
    last, so that a file left short reads as never written."""
    with open(fd, "wb", closefd=False) as f:
        f.seek(len(pieces[0]))
        for piece in pieces[1:]:
            f.write(piece)
        f.seek(0)
        f.write(pieces[0])


class _Sharing(NamedTuple):
    """What `_shared` gives the call: what each batch is handed, and what
    makes it readable to the workers once the first batches are submitted
    (called once; nothing where the value travels otherwise)."""

    given: Any
    publish: Callable[[], None]


def _nothing() -> None:
    pass


@contextlib.contextmanager
def _shared(value: Any, workers: _Workers | None) -> Iterator[_Sharing]:
    """`value` as every batch on an executor of `workers` (None: in this
    process) is given it (through `_given`),
    sent to each worker once rather than with every batch, as its pickle
    laid out by `_packed`: the processes of a local process pool, and Dask
    workers that all run on this machine, map it from a scratch file; a
    Dask cluster reaching other machines has it scattered to every worker
    (as bytes, which Dask moves without pickling them again for each
    worker). Each worker process unpickles it once. Tasks in this process
    (no executor, threads) and other executors take the value itself.

    The scratch file is written by `publish`, once the first batches are
    submitted, so that the workers start on their wells meanwhile: until it
    is written the driver holds the file's lock, which a worker waits on
    before reading it (where the system has no such lock, it is written
    before any batch goes). A call that fails first leaves it empty, and a
    worker reading it then fails rather than read part of a value."""
    client = workers.client if workers is not None else None
    token = uuid.uuid4().hex
    if client is not None and hasattr(client, "scatter") and not workers.here:
        future = client.scatter(b"".join(_packed(value)), broadcast=True, hash=False)
        try:
            yield _Sharing(_Pickled(token, future), _nothing)  # Dask hands each task the bytes
        finally:
            future.release()
    elif client is not None or (workers is not None and workers.here):
        # Packed before the batches go: the serialising holds the
        # interpreter lock, which the executor's threads need to send them.
        pieces = _packed(value)
        folder = _scratch_folder(sum(memoryview(piece).nbytes for piece in pieces))
        fd, path = tempfile.mkstemp(prefix="voridez-field-", suffix=".pickle", dir=folder)
        _SCRATCH.add(fd)
        try:
            if fcntl is not None:
                fcntl.flock(fd, fcntl.LOCK_EX)

                def publish() -> None:
                    _write_scratch(fd, pieces)
                    fcntl.flock(fd, fcntl.LOCK_UN)

                yield _Sharing(_Pickled(token, path), publish)
            else:
                _write_scratch(fd, pieces)
                yield _Sharing(_Pickled(token, path), _nothing)
        finally:
            if fcntl is not None:
                fcntl.flock(fd, fcntl.LOCK_UN)  # a call that failed first: its workers read an empty file
            _SCRATCH.discard(fd)
            os.close(fd)
            os.unlink(path)
    else:
        yield _Sharing(value, _nothing)


# Catching warnings changes the warnings module's state for the whole
# process: tasks of one worker process that catch them take turns.
_CATCHING = threading.Lock()


def _captured(driver: int, tasks: int | None, task: Callable[..., R],
              *args: Any) -> tuple[R, list[tuple[str, type[Warning]]]]:
    """`task(*args)` and, run in another process than the driver's, the
    warnings it gave, to be given again where the result is used: (result,
    [(message, category), ...]); there its kernels take their share of the
    machine's cores among the `tasks` tasks running at once on it. In the
    driver's own process (no executor, threads) its warnings go out as they
    are given."""
    if os.getpid() == driver:
        return task(*args), []
    _let_go()
    with _cores_shared(tasks), _CATCHING, warnings.catch_warnings(record=True) as told:
        warnings.simplefilter("always")
        result = task(*args)
    return result, [(str(w.message), w.category) for w in told]


def _run(task: Callable[..., R], jobs: Iterable[Sequence[Any]], executor: concurrent.futures.Executor | None,
         progress: bool | None, what: str, submitted: Callable[[], None] = _nothing,
         workers: _Workers | None = None) -> Iterator[R]:
    """The results of ``task(*job)`` for every job, in the jobs' order. At
    most a few jobs per worker are submitted ahead of the first result not
    yet handed on; results that come early wait for their turn; `submitted`
    is called once the first of them are (before any job runs here). The
    warnings of each job are given again as its result is handed on, and
    the first failure in the jobs' order is raised, the jobs still pending
    cancelled. `workers` is what the call learnt of the executor's workers
    (asked here when not given)."""
    jobs = list(jobs)
    bar = _progress_bar(progress, len(jobs), what)
    try:
        if executor is None:
            submitted()
            for job in jobs:
                yield _handed_on(_captured(os.getpid(), None, task, *job), bar)
            return
        if workers is None:
            workers = _workers(executor)
        ahead = _in_flight(workers)
        futures: collections.deque[concurrent.futures.Future[tuple[R, list[tuple[str, type[Warning]]]]]] = (
            collections.deque())
        sent, first = 0, True
        try:
            while futures or sent < len(jobs):
                while sent < len(jobs) and len(futures) < ahead:
                    futures.append(executor.submit(_captured, os.getpid(), workers.per_machine, task, *jobs[sent]))
                    sent += 1
                if first:
                    first = False
                    submitted()
                # Wait for any batch still running, so that a slow batch does
                # not keep the other workers idle; hand on in order. (Waiting
                # on finished ones too would return at once: the driver would
                # spin, starving a Dask client's own threads in this process.)
                if not futures[0].done():
                    concurrent.futures.wait([f for f in futures if not f.done()],
                                            return_when=concurrent.futures.FIRST_COMPLETED)
                while futures and futures[0].done():
                    yield _handed_on(futures.popleft().result(), bar)
        finally:
            for f in futures:
                f.cancel()
    finally:
        if bar is not None:
            bar.close()


def _handed_on(outcome: tuple[R, list[tuple[str, type[Warning]]]], bar: Any) -> R:
    result, told = outcome
    if told:
        # Attributed to the caller's line, as the loads of one project are.
        frame: types.FrameType | None = sys._getframe(1)
        level = 2
        while frame is not None and frame.f_code.co_filename == __file__:
            frame, level = frame.f_back, level + 1
        for message, category in told:
            warnings.warn(message, category, stacklevel=level)
    if bar is not None:
        bar.update(1)
    return result


def _batches(ids: list[str], batch: int) -> list[list[str]]:
    if isinstance(batch, bool) or not isinstance(batch, int) or batch < 1:
        raise ValueError(f"batch must be a positive number of wells, not {batch!r}")
    return [ids[k : k + batch] for k in range(0, len(ids), batch)]


def _crossing_batches(ids: list[str], batch: int | None, workers: _Workers | None) -> list[list[str]]:
    """The crossings' batches on an executor of `workers` (None: in this
    process): of `batch` wells, or where it is None by the rule
    ``intersections`` states."""
    if batch is None:
        batch = max(1, -(-len(ids) // (workers.count if workers is not None else 1)))
    return _batches(ids, batch)


def _project(root: Root, ids: Sequence[str], unit: str, logs: bool = True) -> _voridez.GeoData:
    """A project of the wells `ids` of the field, loaded in this order;
    without `logs`, no LAS file of a bore a survey places is read (what a
    crossing needs: every bore, trajectory and top stays)."""
    geo = _voridez.GeoData(unit)
    load = geo.load_well if logs else geo._load_well_paths
    for well_id in ids:
        load(well_id, files=os.path.join(root, "wells", well_id))
    return geo


# ---- crossings with a surface --------------------------------------------------------

class FieldCrossings(NamedTuple):
    """The crossings of a field's wells with a surface as pandas frames:
    ``hits`` (well, bore, surface, md, x, y, z: one row per crossing, by
    well, bore and md), ``skipped`` and ``failed`` (well, bore, reason,
    message: the bores or wells without a crossing, and those whose search
    failed, in the wells' order), as ``WellsView.intersections`` gives
    them."""

    hits: pandas.DataFrame
    skipped: pandas.DataFrame
    failed: pandas.DataFrame

_HIT_COLUMNS = ["well", "bore", "surface", "md", "x", "y", "z"]
_ROW_COLUMNS = ["well", "bore", "reason", "message"]


def _frame(columns: list[str], rows: list[tuple[Any, ...]], texts: set[str]) -> pandas.DataFrame:
    """A frame of `rows` (tuples in the order of `columns`) whose columns in
    `texts` hold texts and the others floats, typed so even when empty."""
    import pandas as pd

    text = pd.Series([""]).dtype  # the texts' type in this pandas
    values: list[Sequence[Any]] = list(zip(*rows)) if rows else [[] for _ in columns]
    return pd.DataFrame({name: pd.Series(list(v), dtype=text if name in texts else "float64")
                         for name, v in zip(columns, values)})


class _CrossingRows(NamedTuple):
    """The rows of the three frames of ``FieldCrossings``, as tuples in the
    order of their columns."""

    hits: list[tuple[Any, ...]]
    skipped: list[tuple[Any, ...]]
    failed: list[tuple[Any, ...]]


def _crossing_rows(result: _voridez.WellIntersectionSet) -> _CrossingRows:
    def rows(dicts: list[dict[str, str]]) -> list[tuple[Any, ...]]:
        return [tuple(d[c] for c in _ROW_COLUMNS) for d in dicts]

    return _CrossingRows([(h.well, h.bore, h.surface, h.md, *h.xyz) for h in result.hits], rows(result.skipped),
                         rows(result.failed))


def _crossing_frames(rows: _CrossingRows) -> FieldCrossings:
    texts = set(_HIT_COLUMNS[:3] + _ROW_COLUMNS)
    return FieldCrossings(_frame(_HIT_COLUMNS, rows.hits, texts), _frame(_ROW_COLUMNS, rows.skipped, texts),
                          _frame(_ROW_COLUMNS, rows.failed, texts))


def crossing_frames(result: _voridez.WellIntersectionSet) -> FieldCrossings:
    """A ``WellIntersectionSet`` (from ``WellsView.intersections`` or
    ``intersection``) as the three frames of ``FieldCrossings``."""
    return _crossing_frames(_crossing_rows(result))


def _crossings_task(root: Root, ids: Sequence[str], unit: str, surface: Any, tolerance: float,
                    single: bool) -> _CrossingRows:
    # A bore's crossings need its path, not its logs: LAS files are read only
    # where they decide the bore's path or whether it is there. The rows go
    # back as they are, made into frames once, by the driver.
    given = _reading(surface)  # a worker's first batch reads the surface while it loads its wells
    view = _project(root, ids, unit, logs=False).wells
    return _crossing_rows((view.intersection if single else view.intersections)(given(), tolerance))


def _joined(parts: list[pandas.DataFrame], empty: pandas.DataFrame) -> pandas.DataFrame:
    import pandas as pd

    full = [p for p in parts if len(p)]
    return pd.concat(full, ignore_index=True) if full else empty


def _crossings(root: Root, surface: AnySurface, tolerance: float, single: bool, batch: int | None,
               executor: concurrent.futures.Executor | None, progress: bool | None, unit: str) -> FieldCrossings:
    if isinstance(surface, _voridez.Surface):
        # Built once here and carried to every worker with the surface.
        surface._prepare_crossings()
    root = os.fspath(root)
    workers = _workers(executor) if executor is not None else None
    parts = _crossing_batches(well_ids(root), batch, workers)
    rows = _CrossingRows([], [], [])
    with _shared(surface, workers if parts else None) as sharing:
        jobs = [(root, part, unit, sharing.given, tolerance, single) for part in parts]
        for part in _run(_crossings_task, jobs, executor, progress, "crossings", sharing.publish, workers):
            # Batches hold consecutive wells in the order of their names,
            # which is the order of the hits (by well, then bore and md), of
            # the skipped and of the failed rows: joined in turn, they are
            # one project's.
            rows.hits.extend(part.hits)
            rows.skipped.extend(part.skipped)
            rows.failed.extend(part.failed)
    # What one project of no well gives and raises, for a field of none.
    if not parts:
        rows = _crossing_rows(_voridez.GeoData(unit).wells.intersections(surface, tolerance))
    return _crossing_frames(rows)


def intersections(root: Root, surface: AnySurface, tolerance: float = 1e-3, batch: int | None = None,
                  executor: concurrent.futures.Executor | None = None, progress: bool | None = None,
                  unit: str = "m") -> FieldCrossings:
    """Every crossing of every bore of the field's wells with ``surface`` (a
    ``Surface``, ``StructuredMeshSurface`` or ``TriSurface``), as
    ``FieldCrossings``: the frames ``crossing_frames`` makes of
    ``geo.wells.intersections(surface, tolerance)`` for one project ``geo``
    of unit ``unit`` holding every well of ``root``, exactly. A regular
    surface's crossing index is built once here and travels with the
    surface, which reaches each worker once. The wells are loaded without
    the logs of the bores their surveys place (the module's notes).

    Without ``batch``, the wells are cut into one batch for each task
    ``executor`` runs at once, all submitted at the start (in this process,
    one batch of every well). A further batch a worker could only even out
    the spread between batches of equal numbers of wells, whose paths, not
    logs, are read (on the bundled wells a few milliseconds), while every
    task adds the executor's own cost for it (on a local Dask cluster of 8
    workers 1.5 to 2.5 ms of the call's time a task: 400 bundled wells in
    8 batches took 101 to 142 ms, in 16 batches 122 to 161 ms; on a process
    pool the same either way). A worker reads the surface once per call,
    while its batch's wells load."""
    return _crossings(root, surface, tolerance, False, batch, executor, progress, unit)


def intersection(root: Root, surface: AnySurface, tolerance: float = 1e-3, batch: int | None = None,
                 executor: concurrent.futures.Executor | None = None, progress: bool | None = None,
                 unit: str = "m") -> FieldCrossings:
    """The sole crossing of every bore of the field's wells with
    ``surface``, as ``intersections`` gives all of them and as
    ``WellsView.intersection`` does (a bore crossing more than once is a
    failed row)."""
    return _crossings(root, surface, tolerance, True, batch, executor, progress, unit)


# ---- zone tables ---------------------------------------------------------------------

# Forms of the zone table that are made of the whole field's rows at once:
# the joined tidy frame gives them (`pivot`, `groupby`).
_WHOLE_TABLE_OPTIONS = ("pivot", "aggregate")


class _TableJobs(NamedTuple):
    """What the batches of a field's zone table are given: per batch its wells
    and their routed picks, the field's column, and the table's options."""

    jobs: list[tuple[Any, ...]]
    empty: pandas.DataFrame


def _table_jobs(root: Root, batch: int, unit: str, options: dict[str, Any]) -> _TableJobs:
    for name in _WHOLE_TABLE_OPTIONS:
        if options.get(name):
            raise ValueError(f"voridez.field gives the tidy zone table: {name}=True is made of every well at once "
                             "(pivot or group the frame it returns)")
    root = os.fspath(root)
    batches = _batches(well_ids(root), batch)
    # Routed once here (`route_tops`), the column inferred once from every
    # pick (`infer_strat_order`), each batch's picks cut as columns for its
    # task to make its frame of: picks of no well of the field are told
    # here, once.
    column, tops = _voridez._field_tops(tops_files(root), batches)
    geo = _voridez.GeoData(unit)
    geo.strat_order = column
    empty = geo.wells.zone_table(**options)
    jobs = [(root, part, unit, rows, column, options) for part, rows in zip(batches, tops)]
    return _TableJobs(jobs, empty)


def _zone_table_task(root: Root, ids: Sequence[str], unit: str, tops: dict[str, list[Any]], column: list[str],
                     options: dict[str, Any]) -> pandas.DataFrame:
    import pandas as pd

    geo = _project(root, ids, unit)
    # The tops files in turn, as one project loads them.
    for _, rows in pd.DataFrame(tops).groupby("file", sort=False):
        geo.load_well_tops(rows)
    # The field's column, not the one this batch's picks alone would give.
    geo.strat_order = column
    return geo.wells.zone_table(**options)


def zone_table(root: Root, curve: str, cut: _voridez.NetSettings | None = None, vsh: str | None = None,
               stats: Sequence[str] | None = None, batch: int = 50,
               executor: concurrent.futures.Executor | None = None, progress: bool | None = None,
               unit: str = "m", **options: Any) -> pandas.DataFrame:
    """The zone table of ``curve`` over every well of the field ``root``: the
    frame ``geo.wells.zone_table(curve, cut=cut, vsh=vsh, stats=stats,
    **options)`` gives for one project ``geo`` of unit ``unit`` that loads
    every well of ``root`` and then every tops file, exactly, rows in the
    wells' order.

    The tops files are read once here, each pick routed to its well
    (``voridez.route_tops``) and the field's stratigraphic column inferred
    from all of them (``voridez.infer_strat_order``); each batch of
    ``batch`` wells is loaded with its own picks and that column, so its
    ``zone`` column is an ordered categorical over the field's whole column
    and the batches' frames join as one. ``options`` are the other keywords
    of ``WellsView.zone_table`` (``zones``, ``include_empty``, ``weighted``,
    ``decimals``, ``phi``, ``sw``); ``pivot`` and ``aggregate`` are refused:
    they are made of every well at once, from the frame this returns."""
    options = dict(curve=curve, cut=cut, vsh=vsh, stats=stats, **options)
    jobs, empty = _table_jobs(root, batch, unit, options)
    parts = list(_run(_zone_table_task, jobs, executor, progress, "zone table"))
    return _joined(parts, empty)


def _dask_part(job: tuple[Any, ...]) -> pandas.DataFrame:
    return _zone_table_task(*job)


def zone_table_dask(root: Root, curve: str, cut: _voridez.NetSettings | None = None, vsh: str | None = None,
                    stats: Sequence[str] | None = None, batch: int = 50, unit: str = "m",
                    **options: Any) -> Any:
    """``zone_table`` as a ``dask.dataframe.DataFrame``, one partition per
    batch of ``batch`` wells (``dask.dataframe.from_map``), computed where
    Dask computes it: its computed frame is the one ``zone_table`` gives
    once its index is renumbered (``.compute().reset_index(drop=True)``: each
    partition numbers its rows from 0). The tops are routed and the column
    inferred here, at once; the warnings of the batches' loads stay on the
    workers."""
    dd: Any = importlib.import_module("dask.dataframe")  # untyped

    options = dict(curve=curve, cut=cut, vsh=vsh, stats=stats, **options)
    jobs, empty = _table_jobs(root, batch, unit, options)
    dask: Any = importlib.import_module("dask")
    # The frame keeps the texts' type of the tables (Dask would make them
    # its own string type by default).
    with dask.config.set({"dataframe.convert-string": False}):
        if not jobs:
            return dd.from_pandas(empty, npartitions=1)
        return dd.from_map(_dask_part, jobs, meta=empty, label="voridez-zone-table", enforce_metadata=False)
