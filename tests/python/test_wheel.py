"""The wheel that `pip install .` builds: the backend's packaging, with the
extension of the build tree in place of a fresh CMake build (which the
build tree has just done), installed by pip into a directory of its own and
imported from there by a new interpreter."""

import base64
import hashlib
import importlib
import os
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILT = os.environ.get("VEXOLAN_BUILT_PACKAGE", "")


def _backend():
    backend_dir = os.path.join(SOURCE, "lib", "python")
    if backend_dir not in sys.path:
        sys.path.insert(0, backend_dir)
    return importlib.import_module("vexolan_build")


def _have_pip():
    return subprocess.run([sys.executable, "-m", "pip", "--version"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


@unittest.skipUnless(os.path.isdir(BUILT), "VEXOLAN_BUILT_PACKAGE names no built package")
class Wheel(unittest.TestCase):
    def test_the_wheel_installs_and_imports(self):
        backend = _backend()
        extension = [name for name in os.listdir(BUILT) if name.startswith("_core")]
        self.assertEqual(len(extension), 1, os.listdir(BUILT))
        backend._build = lambda build_dir: [
            (os.path.join(SOURCE, "lib", "python", "vexolan", "__init__.py"), "vexolan/__init__.py"),
            (os.path.join(BUILT, extension[0]), "vexolan/" + extension[0])]
        self.assertEqual(backend.get_requires_for_build_wheel(), [])
        with tempfile.TemporaryDirectory() as work:
            name = backend.build_wheel(work)
            self.assertTrue(name.startswith("vexolan-2.2-cp%d%d-" % sys.version_info[:2]), name)
            with zipfile.ZipFile(os.path.join(work, name)) as wheel:
                record = wheel.read("vexolan-2.2.dist-info/RECORD").decode().splitlines()
                for line in record:
                    path, digest, size = line.split(",")
                    if not digest:
                        continue
                    data = wheel.read(path)
                    expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
                    self.assertEqual(digest, "sha256=" + expected.decode(), path)
                    self.assertEqual(int(size), len(data), path)
            if not _have_pip():
                self.skipTest("pip is not installed for %s" % sys.executable)
            target = os.path.join(work, "site")
            subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps",
                            "--no-index", "--target", target, os.path.join(work, name)],
                           check=True)
            environment = dict(os.environ, PYTHONPATH=target)
            run = subprocess.run(
                [sys.executable, "-c", "import vexolan; print(vexolan.__file__); "
                                       "print(vexolan.factor(91))"],
                env=environment, cwd=work, capture_output=True, text=True, check=True)
            where, answer = run.stdout.splitlines()
            self.assertTrue(where.startswith(target), where)
            self.assertEqual(answer, "[(7, 1), (13, 1)]")


if __name__ == "__main__":
    unittest.main()
