"""The build backend behind `pip install .`: the project's CMake builds the
extension vexolan._core (with the interpreter that runs pip, and its
headers), and the wheel is the package vexolan with that extension.

Only the hooks pip needs are here (PEP 517: build_wheel and its helpers; an
sdist is the source tree itself). The build goes to a temporary directory,
or to VEXOLAN_BUILD_DIR when set (kept between runs, so a second install
compiles only what changed); CMAKE_BUILD_PARALLEL_LEVEL sets the number of
compile jobs, as for any CMake build.
"""

import base64
import hashlib
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

NAME = "vexolan"
VERSION = "2.2"
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUMMARY = "Factoring of integers up to 10,003 digits with Vexolan's engine"


def _tag():
    interpreter = "cp%d%d" % sys.version_info[:2]
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return interpreter, interpreter, platform


def _metadata():
    return ("Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s\nRequires-Python: >=3.8\n"
            % (NAME, VERSION, SUMMARY))


def _wheel_file():
    python, abi, platform = _tag()
    return ("Wheel-Version: 1.0\nGenerator: vexolan_build\nRoot-Is-Purelib: false\n"
            "Tag: %s-%s-%s\n" % (python, abi, platform))


def _build(build_dir):
    configure = ["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                 "-DVEXOLAN_PYTHON=ON", "-DVEXOLAN_TESTS=OFF",
                 "-DPython3_EXECUTABLE=" + sys.executable]
    subprocess.run(configure, check=True, stdout=sys.stderr)
    build = ["cmake", "--build", build_dir, "--target", "vexolan_python"]
    if not os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        build += ["-j", str(os.cpu_count() or 2)]
    subprocess.run(build, check=True, stdout=sys.stderr)
    package = os.path.join(build_dir, "lib", "python", NAME)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    extension = os.path.join(package, "_core" + suffix)
    if not os.path.exists(extension):
        raise RuntimeError("the build made no %s" % extension)
    return [(os.path.join(SOURCE, "lib", "python", NAME, "__init__.py"), NAME + "/__init__.py"),
            (extension, NAME + "/_core" + suffix)]


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = "%s-%s.dist-info" % (NAME, VERSION)
    os.makedirs(os.path.join(metadata_directory, info), exist_ok=True)
    with open(os.path.join(metadata_directory, info, "METADATA"), "w") as f:
        f.write(_metadata())
    with open(os.path.join(metadata_directory, info, "WHEEL"), "w") as f:
        f.write(_wheel_file())
    return info


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build_dir = os.environ.get("VEXOLAN_BUILD_DIR")
    temporary = None
    if not build_dir:
        temporary = build_dir = tempfile.mkdtemp(prefix="vexolan-wheel-")
    try:
        files = _build(build_dir)
        wheel_name = "%s-%s-%s.whl" % (NAME, VERSION, "-".join(_tag()))
        info = "%s-%s.dist-info" % (NAME, VERSION)
        record = []
        with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w",
                             zipfile.ZIP_DEFLATED) as wheel:
            for source, target in files:
                with open(source, "rb") as f:
                    data = f.read()
                wheel.writestr(target, data)
                record.append(_record_line(target, data))
            for target, text in ((info + "/METADATA", _metadata()),
                                 (info + "/WHEEL", _wheel_file())):
                data = text.encode()
                wheel.writestr(target, data)
                record.append(_record_line(target, data))
            record.append(info + "/RECORD,,")
            wheel.writestr(info + "/RECORD", "\n".join(record) + "\n")
        return wheel_name
    finally:
        if temporary:
            shutil.rmtree(temporary, ignore_errors=True)
