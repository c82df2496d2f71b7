"""`pip install ./python` as a user runs it: offline, in a fresh virtual
environment, with no wheel package needed, leaving the source tree as it
was; the installed package then builds and reads a table through ctypes."""

import os
import subprocess
import sys

import pytest

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _tree_state():
    # Every file under python/, ignored ones included (build/, *.egg-info,
    # __pycache__ would all count).
    return subprocess.run(["git", "status", "--porcelain", "--ignored", "--untracked-files=all",
                           "--", "."], cwd=SOURCE, check=True, capture_output=True,
                          text=True).stdout


def test_pip_install_offline_into_a_venv(workdir):
    if subprocess.run(["git", "rev-parse"], cwd=SOURCE, capture_output=True).returncode:
        pytest.skip("not in a git checkout")
    venv = os.path.join(workdir, "venv")
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv],
                          capture_output=True, text=True)
    python = os.path.join(venv, "bin", "python")
    if made.returncode or subprocess.run([python, "-m", "pip", "--version"],
                                         capture_output=True).returncode:
        pytest.skip("no venv with pip for %s (Debian: python3-venv): %s"
                    % (sys.executable, made.stderr.strip()))
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONDONTWRITEBYTECODE", "PYTHONPATH", "PIP_FIND_LINKS")}
    # Offline, and no wheel package to fall back on even if one is installed.
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", HOME=workdir)
    before = _tree_state()
    installed = subprocess.run([python, "-m", "pip", "install", SOURCE], env=env,
                               capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert _tree_state() == before, "pip wrote into the source tree"

    script = (
        "import os, sys, varotable\n"
        "assert os.path.dirname(varotable.__file__).startswith(sys.prefix), varotable.__file__\n"
        "from varotable.kv_table import native_calls\n"
        "assert not native_calls()\n"  # a plain install has no compiled module
        "path = os.path.join(sys.argv[1], 't.sst')\n"
        "with varotable.TableBuilder(path) as b:\n"
        "    b.add(b'k', b'v')\n"
        "with varotable.Table(path) as t:\n"
        "    assert dict(t) == {b'k': b'v'} and t.get(b'x') is None\n"
        "print(varotable.version())\n")
    ran = subprocess.run([python, "-c", script, workdir], env=env, cwd=workdir,
                         capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip().count(".") == 2
