# SPDX-License-Identifier: MIT
"""The wheel's build: CMake builds the library and the module _velmora and
installs them into the package directory, where the module finds
libvelmora.so.<major> beside itself through its RUNPATH ($ORIGIN). The
version is the CMake project's, read from CMakeLists.txt."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*Velmora\s+VERSION\s+([0-9.]+)", text)
    if not found:
        sys.exit("setup.py: no project(Velmora VERSION ...) in CMakeLists.txt")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the one extension, velmora._velmora, with CMake."""

    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        stage = Path(self.build_temp).resolve() / "stage"
        shutil.rmtree(stage, ignore_errors=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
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
        package = stage / "velmora"
        for path in package.iterdir():
            # the module, and the library under its SONAME (the loader's name
            # for it), copied from what the symbolic link names
            if path.name.startswith("_velmora.") and path.suffix == ".so" or re.fullmatch(
                r"libvelmora\.so\.\d+", path.name
            ):
                shutil.copyfile(path.resolve(), target / path.name)
                os.chmod(target / path.name, 0o755)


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
