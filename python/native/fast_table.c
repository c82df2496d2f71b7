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

static _Thread_local char get_buffer[GET_BUFFER_BYTES];

typedef int64_t (*get_or_absent_fn)(const varotable_t*, const char*, size_t, char*, size_t);
typedef size_t (*next_range_fn)(varotable_iterator_t*, const char*, size_t, const char*, size_t,
                                char*, size_t, size_t*, char*, size_t, size_t*);
/* The prototypes of table_c.h, checked at compile time so that the two
 * cannot drift apart (nothing is linked: __typeof__ does not evaluate). */
#if defined(__GNUC__)
_Static_assert(__builtin_types_compatible_p(__typeof__(&varotable_get_or_absent),
                                            get_or_absent_fn),
               "get_or_absent_fn differs from varotable_get_or_absent");
_Static_assert(__builtin_types_compatible_p(__typeof__(&varotable_iter_next_range),
                                            next_range_fn),
               "next_range_fn differs from varotable_iter_next_range");
#endif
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

/* Lookup(table, release, slow): the get() of one open table, called
 * straight from Python (kv_table.py makes it the table's get attribute).
 * slow(key, default) answers what this does not: keys that are not bytes or
 * str, failed lookups and values larger than GET_BUFFER_BYTES. With release
 * true the GIL is released during each lookup (a table read from disk);
 * `active` counts the lookups in progress, and detach() makes later ones
 * raise ValueError, so that the table is freed only once detached and idle. */
typedef struct {
  PyObject_HEAD
  void* table;
  int release;
  Py_ssize_t active;
  PyObject* slow;
} Lookup;

static int lookup_init(Lookup* self, PyObject* args, PyObject* kwargs) {
  PyObject* table;
  int release;
  PyObject* slow;
  static char* names[] = {"table", "release", "slow", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OpO", names, &table, &release, &slow)) {
    return -1;
  }
  void* handle;
  if (!handle_of(table, &handle)) return -1;
  self->table = handle;
  self->release = release;
  Py_INCREF(slow);
  Py_XSETREF(self->slow, slow);
  return 0;
}

static int lookup_traverse(Lookup* self, visitproc visit, void* arg) {
  Py_VISIT(self->slow);
  return 0;
}

static int lookup_clear(Lookup* self) {
  Py_CLEAR(self->slow);
  return 0;
}

static void lookup_dealloc(Lookup* self) {
  PyObject_GC_UnTrack(self);
  lookup_clear(self);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

static PyObject* lookup_get(Lookup* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  /* get(key, default=None), as Table.get: key and default by position or
   * by name. */
  PyObject* key = nargs >= 1 ? args[0] : NULL;
  PyObject* fallback = nargs >= 2 ? args[1] : NULL;
  Py_ssize_t named = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < named; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    PyObject** slot = NULL;
    if (PyUnicode_CompareWithASCIIString(name, "key") == 0) {
      slot = &key;
    } else if (PyUnicode_CompareWithASCIIString(name, "default") == 0) {
      slot = &fallback;
    }
    if (slot == NULL || *slot != NULL) {
      PyErr_Format(PyExc_TypeError, "get() got an unexpected or repeated argument %R", name);
      return NULL;
    }
    *slot = args[nargs + i];
  }
  if (key == NULL || nargs > 2) {
    PyErr_SetString(PyExc_TypeError, "get() takes a key and an optional default");
    return NULL;
  }
  if (fallback == NULL) fallback = Py_None;
  if (self->table == NULL) {
    PyErr_SetString(PyExc_ValueError, "table is closed");
    return NULL;
  }
  if (get_or_absent == NULL || self->slow == NULL || !PyBytes_Check(key)) {
    return PyObject_CallFunctionObjArgs(self->slow, key, fallback, NULL);
  }
  const char* data = PyBytes_AS_STRING(key);
  size_t size = (size_t)PyBytes_GET_SIZE(key);
  int64_t found;
  if (self->release) {
    void* table = self->table;
    ++self->active;
    Py_BEGIN_ALLOW_THREADS
    found = get_or_absent(table, data, size, get_buffer, GET_BUFFER_BYTES);
    Py_END_ALLOW_THREADS
    --self->active;
  } else {
    /* The GIL stays held, so no close() can run during the call. */
    found = get_or_absent(self->table, data, size, get_buffer, GET_BUFFER_BYTES);
  }
  if (found >= 0 && found <= GET_BUFFER_BYTES) {
    return PyBytes_FromStringAndSize(get_buffer, (Py_ssize_t)found);
  }
  if (found == -1) {
    Py_INCREF(fallback);
    return fallback;
  }
  return PyObject_CallFunctionObjArgs(self->slow, key, fallback, NULL);
}

static PyObject* lookup_detach(Lookup* self, PyObject* unused) {
  (void)unused;
  self->table = NULL;
  Py_RETURN_NONE;
}

static PyObject* lookup_active(Lookup* self, void* closure) {
  (void)closure;
  return PyLong_FromSsize_t(self->active);
}

static PyMethodDef lookup_methods[] = {
    {"get", (PyCFunction)(void (*)(void))lookup_get, METH_FASTCALL | METH_KEYWORDS,
     "get(key, default=None): the value of key, or default when the table has none."},
    {"detach", (PyCFunction)lookup_detach, METH_NOARGS,
     "detach(): later lookups raise ValueError (the table is closing)."},
    {NULL, NULL, 0, NULL},
};

static PyGetSetDef lookup_getset[] = {
    {"active", (getter)lookup_active, NULL, "lookups in progress", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static PyTypeObject LookupType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "varotable._native.Lookup",
    .tp_basicsize = sizeof(Lookup),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "The lookups of one open table.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)lookup_init,
    .tp_dealloc = (destructor)lookup_dealloc,
    .tp_traverse = (traverseproc)lookup_traverse,
    .tp_clear = (inquiry)lookup_clear,
    .tp_methods = lookup_methods,
    .tp_getset = lookup_getset,
};

/* next_range(iterator, lower, upper, max_entries, buffer, offsets): the
 * next entries with lower <= key < upper (None: that side open) as one
 * flat list of bytes (key, value, key, ...), at most max_entries entries;
 * [] at the end of the range or after a failure (varotable_iter_get_error tells
 * which). buffer and offsets are bytearrays that the caller keeps from
 * batch to batch (a fresh megabyte per batch would be mapped and faulted in
 * anew each time) and uses for nothing else meanwhile; buffer grows for an
 * entry larger than it, offsets to 2 * max_entries + 1 size_t. The GIL is
 * released while the library reads. */
static PyObject* fast_next_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 6) {
    PyErr_SetString(PyExc_TypeError, "next_range takes 6 arguments");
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
  if (max_entries <= 0 || max_entries > (PY_SSIZE_T_MAX / (Py_ssize_t)sizeof(size_t) - 1) / 2) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "max_entries out of range");
    return NULL;
  }
  PyObject* buffer_object = args[4];
  PyObject* offsets_object = args[5];
  if (!PyByteArray_CheckExact(buffer_object) || !PyByteArray_CheckExact(offsets_object)) {
    PyErr_SetString(PyExc_TypeError, "buffer and offsets must be bytearrays");
    return NULL;
  }
  Py_ssize_t offsets_bytes = (Py_ssize_t)sizeof(size_t) * (2 * max_entries + 1);
  if (PyByteArray_GET_SIZE(offsets_object) < offsets_bytes &&
      PyByteArray_Resize(offsets_object, offsets_bytes) < 0) {
    return NULL;
  }
  if (PyByteArray_GET_SIZE(buffer_object) == 0 && PyByteArray_Resize(buffer_object, 4096) < 0) {
    return NULL;
  }
  size_t* offsets = (size_t*)(void*)PyByteArray_AS_STRING(offsets_object);
  size_t count = 0;
  size_t used = 0;
  for (;;) {
    char* buffer = PyByteArray_AS_STRING(buffer_object);
    size_t capacity = (size_t)PyByteArray_GET_SIZE(buffer_object);
    Py_BEGIN_ALLOW_THREADS
    count = next_range(iterator, bounds[0], bound_sizes[0], bounds[1], bound_sizes[1], buffer,
                       capacity, offsets, NULL, (size_t)max_entries, &used);
    Py_END_ALLOW_THREADS
    if (count != 0 || used == 0) break;
    /* One entry larger than the buffer: grow it to fit and ask again. */
    size_t grown = used > 2 * capacity ? used : 2 * capacity;
    if (grown > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    if (PyByteArray_Resize(buffer_object, (Py_ssize_t)grown) < 0) return NULL;
  }
  const char* buffer = PyByteArray_AS_STRING(buffer_object);
  /* Keys and values in one flat list: the caller pairs them with zip(),
   * which reuses its tuple while the consumer drops each pair. */
  PyObject* list = PyList_New((Py_ssize_t)(2 * count));
  for (size_t i = 0; list != NULL && i < 2 * count; ++i) {
    PyObject* piece = PyBytes_FromStringAndSize(buffer + offsets[i],
                                                (Py_ssize_t)(offsets[i + 1] - offsets[i]));
    if (piece == NULL) {
      Py_CLEAR(list);
      break;
    }
    PyList_SET_ITEM(list, (Py_ssize_t)i, piece);
  }
  return list;
}

static PyMethodDef methods[] = {
    {"bind", (PyCFunction)(void (*)(void))fast_bind, METH_FASTCALL,
     "bind(get_or_absent, next_range): the library's functions, by address."},
    {"get", (PyCFunction)(void (*)(void))fast_get, METH_FASTCALL,
     "get(table, key, default, release, retry): a lookup through varotable_get_or_absent."},
    {"next_range", (PyCFunction)(void (*)(void))fast_next_range, METH_FASTCALL,
     "next_range(iterator, lower, upper, max_entries, buffer, offsets): the next batch, flat."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "varotable._native",
    "Lookups and batches of varotable's key/value tables without ctypes.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__native(void) {
  if (PyType_Ready(&LookupType) < 0) return NULL;
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  Py_INCREF(&LookupType);
  if (PyModule_AddObject(m, "Lookup", (PyObject*)&LookupType) < 0) {
    Py_DECREF(&LookupType);
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
