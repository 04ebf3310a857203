"""The type stub and the docstrings against the module itself.

The stub `python/voridez/_voridez.pyi` must list every public function,
class, method, property and argument of the compiled module, with the same
parameter names, defaults and kinds, so an editor and mypy see what the
module does; every public class, method and property must say what it does.
Each failure lists every difference at once, naming what to add or mend.
"""

import ast
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import voridez
from voridez import _voridez

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "voridez" / "_voridez.pyi"
STUB_NAME = "python/voridez/_voridez.pyi"

# The protocol methods a user reaches through an operator, a builtin or numpy:
# the stub must declare the ones a class has.
PROTOCOL = {
    "__len__", "__getitem__", "__contains__", "__call__", "__iter__", "__int__", "__float__",
    "__add__", "__sub__", "__mul__", "__truediv__", "__pow__", "__neg__", "__pos__", "__abs__",
    "__array__", "__array_ufunc__", "__reduce__",
}
# Methods the stub may declare for the type checker's sake although the class
# object has no attribute of that name: reflected operators (served by the
# forward slot), attribute fallbacks, comparisons, the unhashable marker and
# iteration through the item slot.
TYPING_ONLY = {
    "__radd__", "__rsub__", "__rmul__", "__rtruediv__", "__rpow__", "__getattr__", "__hash__", "__eq__",
    "__lt__", "__le__", "__gt__", "__ge__", "__iter__",
}


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def literal(node):
    try:
        return ast.literal_eval(node)
    except ValueError:
        return ast.unparse(node)


def stub_parameters(fn, skip_self):
    """[(name, kind, default)] of a stub function, `self` left out."""
    args = fn.args
    out = []
    positional = args.posonlyargs + args.args
    first_default = len(positional) - len(args.defaults)
    for k, a in enumerate(positional):
        default = literal(args.defaults[k - first_default]) if k >= first_default else inspect.Parameter.empty
        out.append((a.arg, "positional", default))
    for a, d in zip(args.kwonlyargs, args.kw_defaults):
        out.append((a.arg, "keyword", inspect.Parameter.empty if d is None else literal(d)))
    if skip_self and out and out[0][0] == "self":
        out = out[1:]
    return out


def runtime_parameters(obj):
    """[(name, kind, default)] of a function of the module; None when it
    has no signature to read."""
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return None
    out = []
    for p in sig.parameters.values():
        if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        kind = "keyword" if p.kind == p.KEYWORD_ONLY else "positional"
        out.append((p.name, kind, p.default))
    return out


def decorators(fn):
    names = set()
    for d in fn.decorator_list:
        if isinstance(d, ast.Name):
            names.add(d.id)
        elif isinstance(d, ast.Attribute):
            names.add(d.attr)
    return names


def class_members(node):
    """name -> ('method' | 'static' | 'property' | 'attribute', function node)."""
    members = {}
    for item in node.body:
        if isinstance(item, ast.FunctionDef):
            deco = decorators(item)
            if "setter" in deco:
                continue
            kind = "static" if "staticmethod" in deco else "property" if "property" in deco else "method"
            members[item.name] = (kind, item)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            members[item.target.id] = ("attribute", item)
    return members


def runtime_kind(cls, name):
    raw = inspect.getattr_static(cls, name)
    if isinstance(raw, staticmethod):
        return "static"
    if type(raw).__name__ == "getset_descriptor":
        return "property"
    if isinstance(raw, cls):
        return "attribute"
    return "method"


def compare_signature(where, stub_fn, runtime_obj, problems, skip_self=True):
    runtime = runtime_parameters(runtime_obj)
    if runtime is None:
        return
    declared = stub_parameters(stub_fn, skip_self)
    if declared != runtime:
        problems.append(f"{where}: the module takes {fmt_params(runtime)}, the stub says {fmt_params(declared)}")


def fmt_params(params):
    parts = []
    for name, kind, default in params:
        text = name if default is inspect.Parameter.empty else f"{name}={default!r}"
        parts.append(("*, " if kind == "keyword" else "") + text)
    return "(" + ", ".join(parts) + ")"


def stub_problems():
    tree = stub_tree()
    problems = []
    declared = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            declared[node.name] = node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            declared[node.target.id] = node
    public = list(_voridez.__all__)
    listed = next((literal(node.value) for node in tree.body
                   if isinstance(node, ast.Assign) and ast.unparse(node.targets[0]) == "__all__"), None)
    if listed != public:
        problems.append(f"__all__ in {STUB_NAME} must list the module's names in order: {public}")
    for name in public:
        if name not in declared:
            problems.append(f"{name}: in the module, missing from {STUB_NAME}")
    for name, node in declared.items():
        if isinstance(node, ast.AnnAssign) and name not in public:
            continue  # a type alias of the stub itself
        if name not in public and not isinstance(node, ast.AnnAssign):
            problems.append(f"{name}: in {STUB_NAME}, but the module has no such name")
            continue
        obj = getattr(_voridez, name)
        if isinstance(node, ast.FunctionDef):
            compare_signature(name, node, obj, problems, skip_self=False)
        elif isinstance(node, ast.ClassDef):
            problems += class_problems(obj, node)
    return problems


def class_problems(cls, node):
    problems = []
    members = class_members(node)
    if issubclass(cls, BaseException):
        bases = [ast.unparse(b) for b in node.bases]
        actual = [b.__name__ for b in cls.__bases__]
        if bases != actual:
            problems.append(f"{cls.__name__}: the module's bases are {actual}, the stub says {bases}")
        return problems
    runtime_names = [n for n in vars(cls) if not n.startswith("_") or n in PROTOCOL]
    for name in runtime_names:
        if name not in members:
            problems.append(f"{cls.__name__}.{name}: in the module, missing from {STUB_NAME}")
    for name, (kind, fn) in members.items():
        where = f"{cls.__name__}.{name}"
        if name == "__init__":
            compare_signature(where, fn, cls, problems)
            continue
        if name in TYPING_ONLY:
            continue
        if name not in vars(cls):
            problems.append(f"{where}: in {STUB_NAME}, but the class has no such member")
            continue
        actual = runtime_kind(cls, name)
        if actual != kind:
            problems.append(f"{where}: a {actual} in the module, a {kind} in the stub")
        elif type(vars(cls)[name]).__name__ == "wrapper_descriptor":
            continue  # an operator slot: the interpreter gives its signature
        elif kind in ("method", "static"):
            compare_signature(where, fn, getattr(cls, name), problems)
    if "__init__" not in members and cls.__text_signature__ is not None:
        problems.append(f"{cls.__name__}.__init__: the class can be made, the stub lacks its __init__")
    return problems


def test_the_stub_lists_the_module_as_it_is():
    problems = stub_problems()
    assert not problems, "the type stub and the module disagree:\n  " + "\n  ".join(problems)


def test_the_stub_and_its_marker_sit_beside_the_module():
    package = pathlib.Path(voridez.__file__).parent
    assert (ROOT / "python" / "voridez" / "py.typed").is_file()
    # The build's package (what the tests and mypy import) carries both too.
    assert (package / "_voridez.pyi").is_file() and (package / "py.typed").is_file()


def missing_docstrings():
    """Every public function, class, method and property without a text of
    its own."""
    missing = []

    def check(where, doc):
        if not (doc or "").strip():
            missing.append(where)

    for name in _voridez.__all__:
        obj = getattr(_voridez, name)
        if name.startswith("__"):
            continue
        if not isinstance(obj, type):
            check(name, obj.__doc__)
            continue
        check(name, obj.__doc__)
        if issubclass(obj, BaseException):
            continue
        for member, raw in vars(obj).items():
            if member.startswith("_") and member not in ("__call__", "__array__", "__reduce__"):
                continue
            if isinstance(raw, obj):
                continue  # a member constant (FormatKind.Las): the class says what they are
            doc = raw.__doc__ if type(raw).__name__ == "getset_descriptor" else getattr(obj, member).__doc__
            check(f"{name}.{member}", doc)
    return missing


def test_every_public_name_has_a_docstring():
    missing = missing_docstrings()
    assert not missing, "no docstring on:\n  " + "\n  ".join(missing)


def readme_python_blocks():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    blocks, inside, current = [], False, []
    for line in text.splitlines():
        if line.strip() == "```python":
            inside, current = True, []
        elif line.strip() == "```" and inside:
            inside = False
            blocks.append("\n".join(current))
        elif inside:
            current.append(line)
    return blocks


def test_examples_and_readme_type_check_strictly(tmp_path):
    blocks = readme_python_blocks()
    assert blocks, "the README has no ```python block"
    readme = tmp_path / "readme_block.py"
    readme.write_text("\n\n".join(textwrap.dedent(b) for b in blocks) + "\n", encoding="utf-8")
    targets = sorted(str(p) for p in (ROOT / "examples").glob("*.py")) + [str(readme)]
    package_root = pathlib.Path(voridez.__file__).parent.parent
    env = dict(os.environ, MYPYPATH=str(package_root))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(tmp_path / "cache"),
         "--python-version", f"{sys.version_info.major}.{sys.version_info.minor}", *targets],
        capture_output=True, text=True, env=env, cwd=ROOT,
    )
    assert done.returncode == 0, done.stdout + done.stderr
