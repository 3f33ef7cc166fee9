# SPDX-License-Identifier: MIT
"""The Python package's build: CMake builds the library and the module
_velmora and installs them into the package directory, where the module
finds libvelmora.so.<major> beside itself through its RUNPATH ($ORIGIN). The
version is the CMake project's, read from CMakeLists.txt.

The CMake tree lies in build/cmake-<interpreter>/ of the sources, one for
the wheels (pip wheel, python3 -m build) and the editable installs
(pip install -e) made there, so that a second build rebuilds only what
changed. An editable install copies the module and the library into
python/velmora/ beside the sources it imports (.gitignore names both).
MANIFEST.in lists what the sdist carries for its wheel."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Velmora\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no project(Velmora VERSION ...) in CMakeLists.txt")
    return found.group(1)


# The library under its SONAME, the name the module's loader asks for.
LIBRARY = "libvelmora.so." + project_version().split(".")[0]


class CMakeBuild(build_ext):
    """Builds the one extension, velmora._velmora, with CMake, and puts the
    library beside it wherever setuptools puts the module."""

    def cmake_dir(self) -> Path:
        # Wheels and editable installs configure alike: one tree serves both.
        return ROOT / "build" / f"cmake-{sys.implementation.cache_tag}"

    def build_extension(self, ext: Extension) -> None:
        build = self.cmake_dir() / "cmake"
        stage = self.cmake_dir() / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        if (build / "CMakeCache.txt").exists():
            generator = []  # the tree keeps the generator it was made with
        off = ["TESTS", "EXAMPLES", "BENCHMARKS", "FUZZERS"]
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), *generator,
             "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}",
             "-DVELMORA_BUILD_PYTHON=ON", "-DVELMORA_INSTALL=ON", "-DVELMORA_CONSUMER_TESTS=OFF",
             *[f"-DVELMORA_BUILD_{part}=OFF" for part in off],
             # library and module in one directory, velmora/ of the wheel
             f"-DCMAKE_INSTALL_PREFIX={stage}", "-DCMAKE_INSTALL_LIBDIR=velmora",
             "-DVELMORA_PYTHON_INSTALL_DIR=."],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_velmora"], check=True)
        for component in ("runtime", "python"):
            subprocess.run(["cmake", "--install", str(build), "--component", component, "--strip"],
                           check=True)
        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        module = Path(self.get_ext_filename(ext.name)).name
        for name in (module, LIBRARY):
            # copied from what the symbolic links name
            shutil.copyfile((stage / "velmora" / name).resolve(), target / name)
            os.chmod(target / name, 0o755)

    def library_mapping(self) -> Dict[str, str]:
        """The library as built (under build_lib) against its place beside
        the sources, as setuptools maps the module for an in-place build."""
        built = Path(self.build_lib, "velmora", LIBRARY)
        package_dir = self.get_finalized_command("build_py").get_package_dir("velmora")
        return {str(built): os.path.join(package_dir, LIBRARY)}

    def copy_extensions_to_source(self) -> None:
        super().copy_extensions_to_source()
        for built, inplace in self.library_mapping().items():
            self.copy_file(built, inplace, level=self.verbose)

    def get_output_mapping(self) -> Dict[str, str]:
        mapping = super().get_output_mapping()
        if self.inplace:
            mapping.update(self.library_mapping())
        return mapping

    def get_outputs(self) -> List[str]:
        outputs = super().get_outputs()
        if not self.inplace:
            outputs += list(self.library_mapping())
        return outputs


setup(
    version=project_version(),
    packages=["velmora"],
    package_dir={"": "python"},
    package_data={"velmora": ["py.typed", "*.pyi"]},
    license_files=["LICENSE"],
    ext_modules=[Extension("velmora._velmora", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
