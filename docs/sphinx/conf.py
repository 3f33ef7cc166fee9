# SPDX-License-Identifier: MIT
# The reference of both languages: the README as the first page (MyST),
# the C++ contracts from Doxygen's XML (breathe), the Python API from the
# package's docstrings (autodoc with numpydoc). The docs target assembles the
# source directory and passes the version and the XML directory:
#   sphinx-build -W -D version=... -D breathe_projects.Velmora=XML_DIR ...
#
# Two things here go beyond configuration:
# - Signatures come from the stubs (velmora/_velmora.pyi), read with `ast`:
#   pybind11 only knows `handle` and `object` for what the module converts
#   itself, and names classes by their private module.
# - Every public function, class, method and property of the package passes
#   numpydoc's validation; the stubs give numpydoc the parameters and the
#   return type of the compiled routines, which it cannot inspect, and a
#   check at the end of the build names any public object left out of the
#   pages.
import ast
import inspect
import os
import re

import velmora
import velmora._velmora
import velmora.dask

project = "Velmora"
author = "The Velmora authors"
copyright = "2026, The Velmora authors"

extensions = [
    "myst_parser",
    "breathe",
    "sphinx.ext.autodoc",
    "numpydoc",
]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"

breathe_projects = {"Velmora": "xml"}
breathe_default_project = "Velmora"
breathe_default_members = ("members",)
primary_domain = "py"  # the C++ pages name their domain through breathe's directives
highlight_language = "cpp"

autodoc_member_order = "bysource"
# The signatures carry the types (from the stubs, see below); the
# descriptions say what the values mean.
autodoc_typehints = "signature"
autodoc_type_aliases = {"WireRows": "velmora.WireRows"}
numpydoc_show_class_members = False
numpydoc_attributes_as_param_list = False
myst_heading_anchors = 3

# numpydoc's checks, all of them but these:
numpydoc_validation_checks = {
    "all",
    # GL01, GL02: where the summary starts and the closing quotes stand in
    # the source. The compiled module's docstrings have no quotes (pybind11
    # puts its signature line first), and the Python ones open on the
    # summary line as PEP 257 writes them.
    "GL01",
    "GL02",
    # ES01: a one-line property or a plain accessor says all in its summary;
    # an extended summary is written where there is more to say.
    "ES01",
    # SA01: See Also is given where a related call exists (tile / join /
    # from_dict, the C++-named classes among themselves), not on every
    # property.
    "SA01",
    # EX01: properties, small accessors and the warning class are shown in
    # their class's or their function's Examples; functions and classes
    # must have one (checked below).
    "EX01",
}
# The package's own objects only (the module itself is no function).
numpydoc_validation_exclude = set()

html_theme = "furo"
html_title = "Velmora"
html_show_sourcelink = False


# -- The stubs ---------------------------------------------------------------

_STUBS = os.path.join(os.path.dirname(velmora._velmora.__file__), "_velmora.pyi")


class _Stub:
    """One routine of the stubs: its shown signature and what numpydoc needs."""

    def __init__(self, shown, params, returns):
        self.shown = shown        # [(text before the default, default or None)], self left out
        self.params = params      # ("a", "b"), as numpydoc names them
        self.returns = returns    # "int", "None" or None for a class

    def args(self, actual=None):
        """The argument list; a default the stubs write as ``...`` is taken
        from `actual`, the signature line pybind11 wrote (its defaults are
        the real ones), where it has one."""
        defaults = {}
        if actual:
            try:
                tree = ast.parse("def f" + actual + ": pass").body[0].args
                named = tree.posonlyargs + tree.args
                for arg, default in zip(named[len(named) - len(tree.defaults):], tree.defaults):
                    defaults[arg.arg] = ast.unparse(default)
                for arg, default in zip(tree.kwonlyargs, tree.kw_defaults):
                    if default is not None:
                        defaults[arg.arg] = ast.unparse(default)
            except SyntaxError:
                pass
        parts = []
        for text, name, default in self.shown:
            if default == "...":
                default = defaults.get(name, default)
            if default is not None:
                text += (" = " if ":" in text else "=") + default
            parts.append(text)
        return "(" + ", ".join(parts) + ")"


def _aliases(tree):
    """The private aliases of the stubs (_Point = Tuple[int, int, int]):
    shown expanded, since the reader cannot look them up."""
    aliases = {}
    for node in tree.body:
        if (isinstance(node, ast.Assign) and len(node.targets) == 1
                and isinstance(node.targets[0], ast.Name)
                and node.targets[0].id.startswith("_")):
            aliases[node.targets[0].id] = node.value
    return aliases


class _Expand(ast.NodeTransformer):
    def __init__(self, aliases):
        self.aliases = aliases

    def visit_Name(self, node):
        if node.id in self.aliases:
            return self.visit(self.aliases[node.id])
        return node


def _stub(function, expand, skip_first):
    args = function.args
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + list(args.defaults)
    shown, names = [], []

    def one(arg, default, prefix=""):
        text = prefix + arg.arg
        if arg.annotation is not None:
            text += ": " + ast.unparse(expand.visit(arg.annotation))
        shown.append((text, arg.arg, None if default is None else ast.unparse(default)))
        names.append(prefix + arg.arg)

    for k, (arg, default) in enumerate(zip(positional, defaults)):
        if k == 0 and skip_first:
            continue
        one(arg, default)
    if args.vararg is not None:
        one(args.vararg, None, "*")
    elif args.kwonlyargs:
        shown.append(("*", None, None))
    for arg, default in zip(args.kwonlyargs, args.kw_defaults):
        one(arg, default)
    if args.kwarg is not None:
        one(args.kwarg, None, "**")
    returns = ast.unparse(expand.visit(function.returns)) if function.returns else None
    return _Stub(shown, tuple(names), returns)


def _read_stubs(path):
    """{"GeomWire": stub of its __init__, "GeomWire.set_index": ..., "compareDataMeasure": ...}"""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    expand = _Expand(_aliases(tree))
    stubs = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            stubs[node.name] = _stub(node, expand, skip_first=False)
        elif isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.AnnAssign) and isinstance(member.target, ast.Name):
                    _PROPERTY_TYPES[node.name + "." + member.target.id] = ast.unparse(
                        expand.visit(member.annotation))
                if not isinstance(member, ast.FunctionDef):
                    continue
                decorators = {ast.unparse(d) for d in member.decorator_list}
                if "property" in decorators:
                    if member.returns is not None:
                        _PROPERTY_TYPES[node.name + "." + member.name] = ast.unparse(
                            expand.visit(member.returns))
                    continue
                static = "staticmethod" in decorators
                stub = _stub(member, expand, skip_first=not static)
                if member.name == "__init__":
                    stubs[node.name] = _Stub(stub.shown, stub.params, None)
                else:
                    stubs[node.name + "." + member.name] = stub
            # A class without its own __init__ is made as its first base is.
            bases = [ast.unparse(b) for b in node.bases]
            if node.name not in stubs and bases and bases[0] in stubs:
                stubs[node.name] = stubs[bases[0]]
    return stubs


_PROPERTY_TYPES = {}  # "TileResult.cells": "npt.NDArray[np.int32]", filled by _read_stubs
_STUB_BY_NAME = _read_stubs(_STUBS)


def _live(name):
    obj = velmora._velmora
    for part in name.split("."):
        obj = getattr(obj, part, None)
        if obj is None:
            return None
    return obj


# The live objects of the compiled module, for numpydoc, which is handed
# objects, not names. (The objects live as long as the module.)
_STUB_BY_ID = {}
for _name, _s in _STUB_BY_NAME.items():
    _obj = _live(_name)
    if _obj is not None:
        _STUB_BY_ID[id(_obj)] = _s


def _stub_name(name):
    """The stubs' name of a documented object: velmora.GeomWire.x -> GeomWire.x."""
    for prefix in ("velmora._velmora.", "velmora."):
        if name.startswith(prefix):
            return name[len(prefix):]
    return None


def _annotation(value):
    if value is inspect.Parameter.empty:
        return None
    return value if isinstance(value, str) else inspect.formatannotation(value)


def _python_signature(obj, what):
    """The signature of a Python function with its annotations as written
    (the package postpones them, so they are the source's strings)."""
    try:
        sig = inspect.signature(obj)
    except (TypeError, ValueError):
        return None
    shown, star = [], False
    for p in sig.parameters.values():
        if what == "method" and not shown and p.name in ("self", "cls"):
            continue
        if p.kind is p.KEYWORD_ONLY and not star:
            shown.append("*")
            star = True
        text = ("*" if p.kind is p.VAR_POSITIONAL else "**" if p.kind is p.VAR_KEYWORD else "") + p.name
        star = star or p.kind is p.VAR_POSITIONAL
        ann = _annotation(p.annotation)
        if ann is not None:
            text += ": " + ann
        if p.default is not p.empty:
            text += (" = " if ann is not None else "=") + repr(p.default)
        shown.append(text)
    return "(" + ", ".join(shown) + ")", _annotation(sig.return_annotation)


def _signature(app, what, name, obj, options, signature, return_annotation):
    stub = _STUB_BY_NAME.get(_stub_name(name) or "")
    if stub is not None and what in ("class", "function", "method", "exception"):
        return stub.args(signature), stub.returns
    if inspect.isfunction(obj) and what in ("function", "method"):
        return _python_signature(obj, what)
    return None


# -- numpydoc on compiled routines -------------------------------------------
# numpydoc's validator inspects a routine's signature and source: it finds
# neither for the compiled module, and would then take every documented
# parameter for an unknown one and never ask for a Returns section. The stubs
# answer for it.
from numpydoc import validate as _validate  # noqa: E402

_signature_parameters = _validate.Validator.signature_parameters.fget
_returns_something = _validate.Validator.method_returns_something.fget
_is_routine = _validate.Validator.is_function_or_method.fget


def _stub_of(validator):
    return _STUB_BY_ID.get(id(validator.obj))


_validate.Validator.signature_parameters = property(
    lambda self: _stub_of(self).params if _stub_of(self) else _signature_parameters(self))
_validate.Validator.method_returns_something = property(
    lambda self: _stub_of(self).returns not in (None, "None") if _stub_of(self)
    else _returns_something(self))
_validate.Validator.is_function_or_method = property(
    lambda self: (_stub_of(self) is not None and _stub_of(self).returns is not None)
    or _is_routine(self))


# -- Every public object documented, functions and classes with Examples ----

def _public_objects():
    """Names of the package's public API: what velmora and velmora.dask
    export, and the public methods and properties of the classes."""
    names = set()
    for module, exported in ((velmora, velmora.__all__),
                             (velmora.dask, [n for n in vars(velmora.dask)
                                             if not n.startswith("_")
                                             and (inspect.isfunction(getattr(velmora.dask, n))
                                                  or inspect.isclass(getattr(velmora.dask, n)))
                                             and getattr(velmora.dask, n).__module__
                                             == "velmora.dask"])):
        for n in exported:
            obj = getattr(module, n)
            full = module.__name__ + "." + n
            if inspect.isclass(obj):
                names.add(full)
                for member, value in vars(obj).items():
                    if not member.startswith("_"):
                        names.add(full + "." + member)
            elif callable(obj):
                names.add(full)
    return names


_documented = set()
_EXAMPLES = re.compile(r"^\s*Examples\s*\n\s*-{8}", re.M)


def _docstring(app, what, name, obj, options, lines):
    _documented.add(name)
    if what in ("function", "class") and not _EXAMPLES.search("\n".join(lines)):
        from sphinx.util import logging
        logging.getLogger(__name__).warning(
            "[numpydoc] Validation warnings while processing docstring for %r:\n"
            "  EX01: No examples section found (every function and class shows one)", name)


def _complete(app, env):
    # After every page is read (the docs target reads them all, -E), before
    # any is written, so that the warning counts as the build's.
    missing = sorted(_public_objects() - _documented)
    if missing:
        from sphinx.util import logging
        logging.getLogger(__name__).warning(
            "public objects missing from the Python reference: %s", ", ".join(missing))


from sphinx.ext.autodoc import PropertyDocumenter  # noqa: E402


class _StubPropertyDocumenter(PropertyDocumenter):
    """Properties of the compiled classes, with their type from the stubs
    (autodoc cannot inspect a compiled getter)."""

    def add_directive_header(self, sig):
        super().add_directive_header(sig)
        kind = _PROPERTY_TYPES.get(_stub_name(self.fullname) or "")
        # A getter written in Python (attached to a compiled class) has its
        # type from its annotation already.
        if kind is not None and not inspect.isfunction(getattr(self.object, "fget", None)):
            self.add_line("   :type: " + kind, self.get_sourcename())


def setup(app):
    app.add_autodocumenter(_StubPropertyDocumenter, override=True)
    # Before numpydoc's handler, which would take the untyped signature
    # line of a docstring.
    app.connect("autodoc-process-signature", _signature, priority=100)
    # Before numpydoc's handler, which rewrites the lines into reST.
    app.connect("autodoc-process-docstring", _docstring, priority=100)
    app.connect("env-updated", _complete)
