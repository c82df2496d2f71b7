/*
 * varotable._native: the two calls of the Python package whose cost is
 * mostly the crossing into the library (a lookup that the key filter
 * answers, and handing over a batch of entries), as a CPython extension
 * module. kv_table.py uses it when it is importable and otherwise makes the
 * same calls through ctypes, with the same results.
 *
 * Handles are the library's pointers as Python ints; the caller keeps them
 * valid for the duration of each call (kv_table.py's _Reading).
 *
 * The module does not link the library: bind() hands it the addresses of
 * the two functions from the copy of libvarotable.so that ctypes loaded, so
 * that the handles and the functions always come from the same copy.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <stdint.h>
#include <stdlib.h>

#include "file/sstable/public/table_c.h"

/* A value up to this size is read into a per-thread buffer; a larger one
 * makes get() answer `retry` (kv_table.py then lets the library allocate). */
#define GET_BUFFER_BYTES 65536
/* The first size of a batch's buffer; it grows for an entry that needs more. */
#define BATCH_BYTES (1 << 20)

static _Thread_local char get_buffer[GET_BUFFER_BYTES];

typedef int64_t (*get_or_absent_fn)(const varotable_t*, const char*, size_t, char*, size_t);
typedef size_t (*next_range_fn)(varotable_iterator_t*, const char*, size_t, const char*, size_t,
                                char*, size_t, size_t*, char*, size_t, size_t*);
/* Set once by bind(); calls before it raise. */
static get_or_absent_fn get_or_absent;
static next_range_fn next_range;

static int check_bound(void) {
  if (get_or_absent == NULL || next_range == NULL) {
    PyErr_SetString(PyExc_RuntimeError, "varotable._native is not bound to the library");
    return 0;
  }
  return 1;
}

/* bind(get_or_absent, next_range): the addresses of varotable_get_or_absent
 * and varotable_iter_next_range, as ints. */
static PyObject* fast_bind(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 2) {
    PyErr_SetString(PyExc_TypeError, "bind takes 2 arguments");
    return NULL;
  }
  void* get = PyLong_AsVoidPtr(args[0]);
  void* range = PyLong_AsVoidPtr(args[1]);
  if (PyErr_Occurred()) return NULL;
  if (get == NULL || range == NULL) {
    PyErr_SetString(PyExc_ValueError, "null function address");
    return NULL;
  }
  get_or_absent = (get_or_absent_fn)get;
  next_range = (next_range_fn)range;
  Py_RETURN_NONE;
}

static int handle_of(PyObject* object, void** handle) {
  *handle = PyLong_AsVoidPtr(object);
  if (*handle == NULL) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "null handle");
    return 0;
  }
  return 1;
}

/* get(table, key, default, release, retry): the value of the first entry
 * with key (bytes), default when the table has none, or retry when the
 * lookup failed or the value is larger than GET_BUFFER_BYTES. With release
 * true the GIL is released during the lookup (a table read from disk). */
static PyObject* fast_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 5) {
    PyErr_SetString(PyExc_TypeError, "get takes 5 arguments");
    return NULL;
  }
  void* table;
  if (!check_bound() || !handle_of(args[0], &table)) return NULL;
  PyObject* key = args[1];
  if (!PyBytes_Check(key)) {
    PyErr_SetString(PyExc_TypeError, "key must be bytes");
    return NULL;
  }
  const char* data = PyBytes_AS_STRING(key);
  size_t size = (size_t)PyBytes_GET_SIZE(key);
  int64_t found;
  if (PyObject_IsTrue(args[3])) {
    Py_BEGIN_ALLOW_THREADS
    found = get_or_absent(table, data, size, get_buffer, GET_BUFFER_BYTES);
    Py_END_ALLOW_THREADS
  } else {
    found = get_or_absent(table, data, size, get_buffer, GET_BUFFER_BYTES);
  }
  PyObject* result;
  if (found >= 0 && found <= GET_BUFFER_BYTES) {
    return PyBytes_FromStringAndSize(get_buffer, (Py_ssize_t)found);
  }
  result = found == -1 ? args[2] : args[4];
  Py_INCREF(result);
  return result;
}

/* next_range(iterator, lower, upper, max_entries): the next entries with
 * lower <= key < upper (None: that side open) as a list of (key, value)
 * tuples of bytes, at most max_entries of them; [] at the end of the range
 * or after a failure (varotable_iter_get_error tells which). The GIL is
 * released while the library reads. */
static PyObject* fast_next_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 4) {
    PyErr_SetString(PyExc_TypeError, "next_range takes 4 arguments");
    return NULL;
  }
  void* iterator;
  if (!check_bound() || !handle_of(args[0], &iterator)) return NULL;
  const char* bounds[2] = {NULL, NULL};
  size_t bound_sizes[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    PyObject* bound = args[1 + i];
    if (bound == Py_None) continue;
    if (!PyBytes_Check(bound)) {
      PyErr_SetString(PyExc_TypeError, "bounds must be bytes or None");
      return NULL;
    }
    bounds[i] = PyBytes_AS_STRING(bound);
    bound_sizes[i] = (size_t)PyBytes_GET_SIZE(bound);
  }
  Py_ssize_t max_entries = PyLong_AsSsize_t(args[3]);
  if (max_entries <= 0) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "max_entries must be positive");
    return NULL;
  }
  size_t* offsets = PyMem_RawMalloc(sizeof(size_t) * (2 * (size_t)max_entries + 1));
  size_t capacity = BATCH_BYTES;
  char* buffer = PyMem_RawMalloc(capacity);
  if (offsets == NULL || buffer == NULL) {
    PyMem_RawFree(offsets);
    PyMem_RawFree(buffer);
    return PyErr_NoMemory();
  }
  size_t count = 0;
  size_t used = 0;
  for (;;) {
    Py_BEGIN_ALLOW_THREADS
    count = next_range(iterator, bounds[0], bound_sizes[0], bounds[1],
                       bound_sizes[1], buffer, capacity, offsets, NULL, (size_t)max_entries,
                       &used);
    Py_END_ALLOW_THREADS
    if (count != 0 || used == 0) break;
    /* One entry larger than the buffer: grow it to fit and ask again. */
    size_t grown = used > 2 * capacity ? used : 2 * capacity;
    char* larger = PyMem_RawRealloc(buffer, grown);
    if (larger == NULL) {
      PyMem_RawFree(offsets);
      PyMem_RawFree(buffer);
      return PyErr_NoMemory();
    }
    buffer = larger;
    capacity = grown;
  }
  PyObject* list = PyList_New((Py_ssize_t)count);
  for (size_t i = 0; list != NULL && i < count; ++i) {
    size_t key_start = offsets[2 * i];
    size_t key_end = offsets[2 * i + 1];
    size_t value_end = offsets[2 * i + 2];
    PyObject* key = PyBytes_FromStringAndSize(buffer + key_start,
                                              (Py_ssize_t)(key_end - key_start));
    PyObject* value = PyBytes_FromStringAndSize(buffer + key_end,
                                                (Py_ssize_t)(value_end - key_end));
    PyObject* pair = key != NULL && value != NULL ? PyTuple_New(2) : NULL;
    if (pair == NULL) {
      Py_XDECREF(key);
      Py_XDECREF(value);
      Py_CLEAR(list);
      break;
    }
    PyTuple_SET_ITEM(pair, 0, key);
    PyTuple_SET_ITEM(pair, 1, value);
    PyList_SET_ITEM(list, (Py_ssize_t)i, pair);
  }
  PyMem_RawFree(offsets);
  PyMem_RawFree(buffer);
  return list;
}

static PyMethodDef methods[] = {
    {"bind", (PyCFunction)(void (*)(void))fast_bind, METH_FASTCALL,
     "bind(get_or_absent, next_range): the library's functions, by address."},
    {"get", (PyCFunction)(void (*)(void))fast_get, METH_FASTCALL,
     "get(table, key, default, release, retry): a lookup through varotable_get_or_absent."},
    {"next_range", (PyCFunction)(void (*)(void))fast_next_range, METH_FASTCALL,
     "next_range(iterator, lower, upper, max_entries): the next batch as (key, value) tuples."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "varotable._native",
    "Lookups and batches of varotable's key/value tables without ctypes.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__native(void) { return PyModule_Create(&module); }
