"""The ctypes declarations of varotable._lib and varotable._log_forward
against the prototypes of the C headers: every declared function exists
there with the same number of arguments and types of the same size,
signedness and kind. Needs no library: the declarations are collected on a
stand-in for the loaded library."""

import ctypes
import os
import re

import pytest

from varotable import _lib, _log_forward

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADERS = [os.path.join(ROOT, "file", "sstable", "public", name)
           for name in ("table_c.h", "varotable_c.h")]

# One declaration, between semicolons or braces.
PROTOTYPE = re.compile(r"^\s*([A-Za-z_][\w\s\*]*?[\s\*])([A-Za-z_]\w*)\s*\(([^()]*)\)\s*$", re.S)

INTEGERS = {
    "char": (1, True), "signed char": (1, True), "unsigned char": (1, False),
    "short": (2, True), "unsigned short": (2, False),
    "int": (4, True), "unsigned": (4, False), "unsigned int": (4, False),
    "long": (ctypes.sizeof(ctypes.c_long), True),
    "unsigned long": (ctypes.sizeof(ctypes.c_ulong), False),
    "int8_t": (1, True), "uint8_t": (1, False), "int16_t": (2, True), "uint16_t": (2, False),
    "int32_t": (4, True), "uint32_t": (4, False), "int64_t": (8, True), "uint64_t": (8, False),
    "size_t": (ctypes.sizeof(ctypes.c_size_t), False),
    "ssize_t": (ctypes.sizeof(ctypes.c_ssize_t), True),
}
CTYPES_INTEGERS = [ctypes.c_byte, ctypes.c_ubyte, ctypes.c_short, ctypes.c_ushort, ctypes.c_int,
                   ctypes.c_uint, ctypes.c_long, ctypes.c_ulong, ctypes.c_longlong,
                   ctypes.c_ulonglong, ctypes.c_int8, ctypes.c_uint8, ctypes.c_int16,
                   ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64,
                   ctypes.c_uint64, ctypes.c_size_t, ctypes.c_ssize_t]


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    return re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)


def _c_prototypes():
    """{name: (return type, [argument types])} from the headers."""
    functions = {}
    pointer_typedefs = set()
    for header in HEADERS:
        with open(header) as f:
            text = _strip_comments(f.read())
        pointer_typedefs.update(re.findall(r"typedef[^;]*\(\s*\*\s*(\w+)\s*\)", text))
        text = re.sub(r"typedef[^;]*;", ";", text)
        text = re.sub(r'extern\s+"C"\s*\{', ";", text)
        for declaration in re.split(r"[;{}]", text):
            match = PROTOTYPE.match(declaration)
            if not match:
                continue
            ret, name, args = match.groups()
            args = " ".join(args.split())
            arg_types = []
            if args not in ("", "void"):
                for arg in args.split(","):
                    arg_types.append(_without_name(arg.strip()))
            functions[name] = (" ".join(ret.split()).replace(" *", "*"), arg_types)
    return functions, pointer_typedefs


def _without_name(arg):
    # "const char* const* paths" -> "const char* const*"; a bare type stays.
    match = re.match(r"^(.*?[\s\*])(\w+)$", arg)
    if match and match.group(1).strip() and match.group(2) not in INTEGERS \
            and match.group(1).strip() not in ("unsigned", "signed"):
        return " ".join(match.group(1).replace("*", " * ").split()).replace(" *", "*")
    return arg


def _compatible(c_type, declared, pointer_typedefs):
    """Why declared (a ctypes type or None) does not fit c_type, or ""."""
    c_type = c_type.replace(" *", "*").strip()
    if c_type == "void":
        return "" if declared is None else "void declared as %r" % (declared,)
    if declared is None:
        return "%s declared as None" % c_type
    if c_type in pointer_typedefs:
        ok = declared is ctypes.c_void_p or issubclass(declared, ctypes._CFuncPtr)
        return "" if ok else "function pointer %s declared as %r" % (c_type, declared)
    if c_type.endswith("*"):
        base = c_type.rstrip("*").replace("const", "").strip()
        ok = declared in (ctypes.c_void_p, ctypes.c_char_p) or issubclass(
            declared, ctypes._Pointer)
        if declared is ctypes.c_char_p and (base != "char" or c_type.count("*") != 1):
            ok = False
        return "" if ok else "pointer %s declared as %r" % (c_type, declared)
    if c_type == "bool":
        return "" if declared is ctypes.c_bool else "bool declared as %r" % (declared,)
    base = c_type.replace("const", "").strip()
    if base in INTEGERS:
        if declared not in CTYPES_INTEGERS:
            return "%s declared as %r" % (c_type, declared)
        size, signed = INTEGERS[base]
        declared_signed = declared(-1).value == -1
        if ctypes.sizeof(declared) != size or declared_signed != signed:
            return "%s (%d bytes, %s) declared as %r" % (
                c_type, size, "signed" if signed else "unsigned", declared)
        return ""
    return "type %s not known to this check" % c_type


class _Recorder:
    """Stands in for the loaded library: keeps what is declared on it."""

    def __init__(self):
        self.functions = {}

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        function = self.functions.setdefault(name, _Declared())
        return function


class _Declared:
    restype = ctypes.c_int  # ctypes' default, kept when not declared
    argtypes = None

    def __call__(self, *args):
        return None


def _declarations(monkeypatch):
    # The checked declarations, also where the fast path leaves some
    # argument types undeclared.
    monkeypatch.setattr(_lib, "UNCHECKED_CALLS", False)
    recorder = _Recorder()
    _lib._declare(recorder)
    monkeypatch.setattr(_log_forward.atexit, "register", lambda *a, **k: None)
    _log_forward.install(recorder)
    return recorder.functions


def test_prototypes_are_found_in_the_headers():
    functions, _ = _c_prototypes()
    # A few the parser must see, one of them spread over two lines.
    for name in ("varotable_open", "varotable_open_merged", "varotable_set_log_callback",
                 "VaroTableOpen", "FreeByteArray"):
        assert name in functions
    assert functions["varotable_open_merged"][1] == [
        "const char* const*", "size_t", "unsigned char", "char**"]


def test_every_declared_function_matches_its_prototype(monkeypatch):
    functions, pointer_typedefs = _c_prototypes()
    declared = _declarations(monkeypatch)
    assert len(declared) > 50
    problems = []
    for name, function in sorted(declared.items()):
        if name not in functions:
            problems.append("%s: not declared in the C headers" % name)
            continue
        ret, args = functions[name]
        why = _compatible(ret, function.restype, pointer_typedefs)
        if why:
            problems.append("%s returns %s" % (name, why))
        if function.argtypes is None:
            problems.append("%s: argument types not declared" % name)
            continue
        if len(function.argtypes) != len(args):
            problems.append("%s: %d arguments declared, %d in C" % (
                name, len(function.argtypes), len(args)))
            continue
        for i, (c_type, ctype) in enumerate(zip(args, function.argtypes)):
            why = _compatible(c_type, ctype, pointer_typedefs)
            if why:
                problems.append("%s argument %d: %s" % (name, i, why))
    assert not problems, "\n".join(problems)


def test_open_flags_are_the_headers():
    with open(HEADERS[0]) as f:
        defines = dict(re.findall(r"#define VAROTABLE_(\w+) (\d+)u", f.read()))
    flags = {"ALLOW_INCOMPLETE_SETS": _lib.ALLOW_INCOMPLETE_SETS,
             "FILTER_IN_MEMORY": _lib.FILTER_IN_MEMORY}
    assert {name: int(defines[name]) for name in flags} == flags


@pytest.mark.parametrize("c_type,declared,fits", [
    ("size_t", ctypes.c_size_t, True),
    ("size_t", ctypes.c_int, False),
    ("unsigned char", ctypes.c_ubyte, True),
    ("unsigned char", ctypes.c_bool, False),
    ("int64_t", ctypes.c_uint64, False),
    ("const char*", ctypes.c_char_p, True),
    ("char**", ctypes.c_char_p, False),
    ("char**", ctypes.POINTER(ctypes.c_void_p), True),
    ("uint32_t", ctypes.c_void_p, False),
    ("void", None, True),
    ("void", ctypes.c_int, False),
])
def test_the_check_tells_fitting_types_from_others(c_type, declared, fits):
    assert (_compatible(c_type, declared, set()) == "") == fits
