# SPDX-License-Identifier: MIT
"""The docstrings of the compiled module: every public class, method and
property has numpydoc sections, its Examples run as doctests with the output
shown, and the parameters it documents are those of its signature. With
numpydoc installed, its validation passes as the docs build runs it: on the
text after pybind11's signature line, which autodoc takes off first."""

import doctest
import inspect
import re

import pytest

import velmora._velmora as compiled

# pybind11's first line of a function's __doc__: name(arguments) -> result.
SIGNATURE = re.compile(r"^(\w+)\((.*)\)(?: -> (.*))?$")


def public():
    """(name, object, what) for every public class, function, method and
    property of the compiled module, __lt__ included."""
    for name in sorted(dir(compiled)):
        if name.startswith("_"):
            continue
        obj = getattr(compiled, name)
        yield name, obj, "class" if inspect.isclass(obj) else "function"
        if inspect.isclass(obj):
            for attr, raw in vars(obj).items():
                if attr.startswith("_") and attr != "__lt__":
                    continue
                what = "property" if isinstance(raw, property) else "method"
                yield f"{name}.{attr}", getattr(obj, attr), what


OBJECTS = list(public())


def split(obj, what):
    """pybind11's signature line (None for classes and properties) and the
    docstring text after it."""
    doc = obj.__doc__ or ""
    if what in ("class", "property"):
        return None, doc
    first, _, rest = doc.partition("\n")
    assert SIGNATURE.match(first), f"no signature line: {first!r}"
    assert rest.startswith("\n"), "no blank line after the signature"
    return first, rest[1:]


def names(signature):
    """The parameter names of a signature line, self left out."""
    arguments, depth, current = [], 0, ""
    for ch in SIGNATURE.match(signature).group(2):
        depth += ch in "([{"
        depth -= ch in ")]}"
        if ch == "," and depth == 0:
            arguments.append(current)
            current = ""
        else:
            current += ch
    arguments.append(current)
    found = [a.split(":")[0].split("=")[0].strip() for a in arguments]
    return [n for n in found if n and n != "self"]


def sections(text):
    return re.findall(r"^(\w[\w ]*)\n-+$", text, re.M)


def documented(text):
    """The names in the Parameters section, `a, b : T` counting as two."""
    part = re.search(r"^Parameters\n-+\n(.*?)(?:\n\n\w[\w ]*\n-+\n|\Z)", text, re.M | re.S)
    if not part:
        return []
    return [n for line in part.group(1).splitlines() if line and not line.startswith(" ")
            for n in line.split(" : ")[0].split(", ")]


@pytest.mark.parametrize("name,obj,what", OBJECTS, ids=[o[0] for o in OBJECTS])
def test_sections_and_parameters(name, obj, what):
    signature, text = split(obj, what)
    found = sections(text)
    assert "Examples" in found and "See Also" in found, found
    if what == "class":
        init = (obj.__init__.__doc__ or "").partition("\n")[0]
        expected = names(init) if SIGNATURE.match(init) else []
    elif signature:
        expected = names(signature)
        if SIGNATURE.match(signature).group(3) != "None":
            assert "Returns" in found
    else:
        expected = []
    assert documented(text) == expected


def test_every_example_runs():
    tests = [t for t in doctest.DocTestFinder().find(compiled, globs={}) if t.examples]
    assert {t.name.split(".", 2)[2] for t in tests} >= {o[0] for o in OBJECTS}
    runner = doctest.DocTestRunner()
    for t in tests:
        runner.run(t)
    assert runner.summarize(verbose=False).failed == 0


@pytest.mark.parametrize("name,obj,what", OBJECTS, ids=[o[0] for o in OBJECTS])
def test_numpydoc_validation(name, obj, what):
    docscrape = pytest.importorskip("numpydoc.docscrape")
    validate = pytest.importorskip("numpydoc.validate")
    _, text = split(obj, what)
    errors = validate.validate(docscrape.get_doc_object(obj, doc=text))["errors"]
    # Two checks cannot hold for the compiled module: inspect cannot read
    # the parameters of a pybind11 class or callable, so numpydoc takes every
    # one documented as unknown (PR02; test_sections_and_parameters checks
    # them instead), and the text of a function or method cannot start right
    # after the quotes (GL01), since pybind11 writes its signature line there.
    ignored = {"PR02"} | ({"GL01"} if what in ("function", "method") else set())
    errors = [e for e in errors if e[0] not in ignored]
    assert errors == []
