"""The build backend of the Python package (PEP 517 and PEP 660), for
`pip install ./python` and `pip wheel ./python`.

The package is pure Python (the compiled module varotable._native is built
by CMake, not here, and the package works without it), so a wheel is a zip
of varotable/ with its metadata. This backend writes it with the standard
library alone: a build needs no setuptools and no wheel package, works
offline with any CPython 3.9+, and writes nothing beside the sources, only
the wheel or sdist into the directory the frontend names.

The metadata comes from the [project] table of pyproject.toml.
"""

import base64
import hashlib
import io
import os
import re
import sys
import tarfile
import zipfile

# Importing this module wrote its bytecode beside it: take it away, and
# write no more, so that a build leaves the source tree as it was.
sys.dont_write_bytecode = True
try:
    _cached = __cached__  # noqa: F821 (set by the import system)
    if _cached and os.path.exists(_cached):
        os.remove(_cached)
        os.rmdir(os.path.dirname(_cached))
except (NameError, OSError):
    pass

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "varotable"
# What a wheel holds of the package directory.
_PACKAGE_FILES = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*\.py$|^py\.typed$")
# A fixed time for the files of archives, so that a build is reproducible.
_EPOCH = (1980, 1, 1, 0, 0, 0)


def _project():
    """The [project] table of pyproject.toml as a dict of str or list of
    str. tomllib where there is one (3.11+); otherwise the simple subset
    this file uses: `key = "text"` and one-line lists of strings."""
    path = os.path.join(_ROOT, "pyproject.toml")
    with open(path, "rb") as f:
        data = f.read()
    try:
        import tomllib
    except ImportError:
        tomllib = None
    if tomllib is not None:
        return tomllib.loads(data.decode("utf-8")).get("project", {})
    project, table = {}, None
    for line in data.decode("utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            table = line.strip("[]").strip()
            continue
        if "=" not in line:
            continue
        key, _, value = (part.strip() for part in line.partition("="))
        if value.startswith('"'):
            value = value[1:value.index('"', 1)]
        elif value.startswith("["):
            value = re.findall(r'"([^"]*)"', value)
        else:
            continue
        if table == "project":
            project[key] = value
        elif table == "project.optional-dependencies":
            project.setdefault("optional-dependencies", {})[key] = value
    return project


def _metadata():
    project = _project()
    lines = ["Metadata-Version: 2.1", "Name: %s" % project["name"],
             "Version: %s" % project["version"]]
    if project.get("description"):
        lines.append("Summary: %s" % project["description"])
    if project.get("requires-python"):
        lines.append("Requires-Python: %s" % project["requires-python"])
    license = project.get("license")
    if isinstance(license, dict) and license.get("text"):
        lines.append("License: %s" % license["text"])
    for extra, requirements in sorted(project.get("optional-dependencies", {}).items()):
        lines.append("Provides-Extra: %s" % extra)
        lines.extend('Requires-Dist: %s; extra == "%s"' % (r, extra) for r in requirements)
    body = ""
    readme = project.get("readme")
    if isinstance(readme, str) and os.path.exists(os.path.join(_ROOT, readme)):
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(_ROOT, readme), encoding="utf-8") as f:
            body = "\n" + f.read()
    return project["name"], project["version"], "\n".join(lines) + "\n" + body


def _dist_info_files():
    name, version, metadata = _metadata()
    dist_info = "%s-%s.dist-info" % (name, version)
    wheel = ("Wheel-Version: 1.0\nGenerator: varotable_backend\nRoot-Is-Purelib: true\n"
             "Tag: py3-none-any\n")
    files = {"METADATA": metadata, "WHEEL": wheel, "top_level.txt": _PACKAGE + "\n"}
    return name, version, dist_info, {k: v.encode("utf-8") for k, v in files.items()}


def _package_files():
    directory = os.path.join(_ROOT, _PACKAGE)
    for entry in sorted(os.listdir(directory)):
        if _PACKAGE_FILES.match(entry):
            with open(os.path.join(directory, entry), "rb") as f:
                yield "%s/%s" % (_PACKAGE, entry), f.read()


def _write_wheel(wheel_directory, contents):
    """A wheel of contents (archive name -> bytes) and the dist-info;
    returns its file name."""
    name, version, dist_info, info = _dist_info_files()
    entries = list(contents)
    entries += [("%s/%s" % (dist_info, k), v) for k, v in sorted(info.items())]
    record = []
    for path, data in entries:
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
        record.append("%s,sha256=%s,%d" % (path, digest.decode("ascii"), len(data)))
    record.append("%s/RECORD,," % dist_info)
    entries.append(("%s/RECORD" % dist_info, ("\n".join(record) + "\n").encode("utf-8")))
    filename = "%s-%s-py3-none-any.whl" % (name.replace("-", "_"), version)
    temporary = os.path.join(wheel_directory, filename + ".part")
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, data in entries:
            member = zipfile.ZipInfo(path, _EPOCH)
            member.external_attr = 0o644 << 16
            member.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(member, data)
    os.replace(temporary, os.path.join(wheel_directory, filename))
    return filename


# ---- PEP 517 ----

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    _, _, dist_info, info = _dist_info_files()
    target = os.path.join(metadata_directory, dist_info)
    os.makedirs(target, exist_ok=True)
    for name, data in info.items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)
    return dist_info


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, list(_package_files()))


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A .pth file that puts this source tree's python/ on sys.path.
    return _write_wheel(wheel_directory,
                        [("__editable__.%s.pth" % _PACKAGE, (_ROOT + "\n").encode("utf-8"))])


def build_sdist(sdist_directory, config_settings=None):
    name, version, _, info = _dist_info_files()
    base = "%s-%s" % (name, version)
    members = [("pyproject.toml", None), ("README.md", None),
               ("build_backend/varotable_backend.py", None)]
    members += [(path, data) for path, data in _package_files()]
    filename = base + ".tar.gz"
    temporary = os.path.join(sdist_directory, filename + ".part")
    with tarfile.open(temporary, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        members.append(("PKG-INFO", info["METADATA"]))
        for path, data in members:
            if data is None:
                source = os.path.join(_ROOT, path)
                if not os.path.exists(source):
                    continue
                with open(source, "rb") as f:
                    data = f.read()
            member = tarfile.TarInfo("%s/%s" % (base, path))
            member.size = len(data)
            member.mode = 0o644
            member.mtime = 315532800
            archive.addfile(member, io.BytesIO(data))
    os.replace(temporary, os.path.join(sdist_directory, filename))
    return filename
