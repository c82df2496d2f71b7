"""The library's log lines reach the logging module, and nothing else."""

import logging
import os
import subprocess
import sys

import pytest

import varotable

PACKAGE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_python(code, **env):
    full_env = dict(os.environ, PYTHONPATH=PACKAGE_DIR, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=full_env, timeout=120)


def test_import_and_a_failing_open_write_nothing_to_stderr(workdir):
    done = run_python(
        "import sys, varotable\n"
        "try:\n"
        "    varotable.Table(sys.argv[0] + '.missing.sst')\n"
        "except varotable.TableNotFound:\n"
        "    print('refused')\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "refused\n"
    assert done.stderr == ""


def test_lines_of_load_time_reach_a_configured_logger():
    done = run_python(
        "import logging, sys\n"
        "logging.basicConfig(level=logging.INFO, stream=sys.stdout,\n"
        "                    format='%(name)s %(levelname)s %(message)s')\n"
        "import varotable\n"
        "varotable.version()\n")
    assert done.returncode == 0, done.stderr
    for policy in ("FingerprintSharding", "DocIDSharding", "DocIDRangeSharding",
                   "SerowWordIDSharding"):
        assert "varotable INFO register instance %s suc." % policy in done.stdout
    assert done.stderr == ""


def test_a_returned_failure_is_a_warning_with_the_library_source(workdir, caplog):
    missing = os.path.join(workdir, "missing.sst")
    with caplog.at_level(logging.INFO, logger="varotable"):
        with pytest.raises(varotable.TableNotFound):
            varotable.Table(missing)
    records = [r for r in caplog.records if r.name == "varotable" and missing in r.getMessage()]
    assert records, caplog.text
    assert all(r.levelno == logging.WARNING for r in records), caplog.text
    assert records[0].pathname.endswith(".cc") and records[0].lineno > 0


def test_distributed_help_works_without_the_library():
    done = subprocess.run(
        [sys.executable, "-m", "varotable.distributed", "--help"], capture_output=True,
        text=True, timeout=120,
        env=dict(os.environ, PYTHONPATH=PACKAGE_DIR, VAROTABLE_LIBRARY="/nonexistent/lib.so"))
    assert done.returncode == 0, done.stderr
    assert "usage:" in done.stdout
