import os
import shutil
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def workdir():
    path = tempfile.mkdtemp(prefix="varotable_py_")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
