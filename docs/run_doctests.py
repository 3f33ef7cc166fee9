#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every Examples section of the velmora package as a doctest, the
compiled module's included, and the doctests of the reference's pages.

    run_doctests.py PAGE.rst ...

The package is the one on sys.path (PYTHONPATH=<build>/python). Exits 0
when every example passes, 1 when one fails, 77 (skipped) with the reason
when the package cannot be imported for want of numpy. The examples of
velmora.dask and of the pages' Dask sections start a LocalCluster on
127.0.0.1; without python3-distributed they are left out and the run says
so.

doctest finds the compiled module's functions, methods, static methods and
properties through the classes' __dict__; this script checks that it found
every docstring of the package that holds an example, so that an example
that is never run cannot pass unnoticed.
"""

import doctest
import importlib
import inspect
import os
import sys
import tempfile

SKIPPED = 77

FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def docstrings(module):
    """(name, docstring) of the module, its public functions and classes
    and their members, wherever the objects come from in the package."""
    yield module.__name__, module.__doc__ or ""
    for name, obj in vars(module).items():
        if name.startswith("_") and module.__name__ != "velmora._velmora":
            continue
        if getattr(obj, "__module__", None) != module.__name__:
            continue
        full = module.__name__ + "." + name
        if inspect.isclass(obj):
            yield full, obj.__doc__ or ""
            for member, value in vars(obj).items():
                if isinstance(value, (staticmethod, classmethod)):
                    value = value.__func__
                if inspect.isfunction(value) and value.__module__ != module.__name__:
                    continue  # a method attached from another module, whose examples run there
                yield full + "." + member, getattr(value, "__doc__", "") or ""
        elif callable(obj):
            yield full, obj.__doc__ or ""


def main(pages):
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("skipped: the examples need python3-numpy")
        return SKIPPED
    import velmora  # noqa: F401

    modules = ["velmora", "velmora._velmora"]
    try:
        import pandas  # noqa: F401
        import scipy.sparse  # noqa: F401
        modules.append("velmora._queries")
    except ImportError:
        print("the shared queries' examples skipped: they need python3-pandas and python3-scipy")
    try:
        import dask.array  # noqa: F401
        import zarr  # noqa: F401
        modules.append("velmora._store")
    except ImportError:
        print("the store's examples skipped: they need python3-zarr and python3-dask")
    try:
        import distributed  # noqa: F401
        modules.append("velmora.dask")
    except ImportError:
        print("velmora.dask's examples skipped: they need python3-distributed")

    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=FLAGS)
    found = set()
    for name in modules:
        module = importlib.import_module(name)
        for test in finder.find(module, globs={}):
            if test.examples:
                found.add(test.name)
                runner.run(test)
        for full, doc in docstrings(module):
            if ">>>" in doc and full not in found:
                print(f"{full}: holds an example that doctest did not find")
                return 1
    parser = doctest.DocTestParser()
    for page in pages:
        with open(page, encoding="utf-8") as f:
            test = parser.get_doctest(f.read(), {"__name__": "__main__"},
                                      os.path.basename(page), page, 0)
        if "velmora.dask" not in modules:
            test.examples = [e for e in test.examples
                             if "dask" not in e.source and "distributed" not in e.source]
        found.add(test.name)
        runner.run(test)
    failed, tried = runner.summarize(verbose=False)
    print(f"{tried} examples in {len(found)} docstrings and pages, {failed} failed")
    return 1 if failed or not tried else 0


if __name__ == "__main__":
    # The store's examples make their directories with tempfile.mkdtemp, as
    # a reader would; here those land in one directory removed afterwards.
    with tempfile.TemporaryDirectory(prefix="velmora-doctests-") as scratch:
        tempfile.tempdir = scratch
        code = main(sys.argv[1:])
        tempfile.tempdir = None
    sys.exit(code)
