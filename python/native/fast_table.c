/*
 * varotable._native: the calls of the Python package whose cost is mostly
 * the crossing into the library (a lookup that the key filter answers, and
 * handing over entries while iterating), as a CPython extension module.
 * kv_table.py uses it when it is importable and otherwise makes the same
 * calls through ctypes, with the same results.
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
#include <string.h>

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

/* fill_range(iterator, lower, upper, max_entries, buffer, offsets,
 * first_size): copies
 * the next entries with lower <= key < upper (None: that side open) into
 * buffer, at most max_entries of them, and returns their count; 0 at the
 * end of the range or after a failure (varotable_iter_get_error tells
 * which). Entry i's key is buffer[offsets[2i]:offsets[2i+1]] and its value
 * buffer[offsets[2i+1]:offsets[2i+2]], offsets read as native size_t.
 * buffer and offsets are bytearrays that the caller keeps from batch to
 * batch and uses for nothing else meanwhile; buffer grows for an entry
 * larger than it, offsets to 2 * max_entries + 1 size_t. An empty buffer
 * is first given first_size bytes (at least 1). The GIL is released while
 * the library reads. */
static PyObject* fast_fill_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  (void)self;
  if (nargs != 7) {
    PyErr_SetString(PyExc_TypeError, "fill_range takes 7 arguments");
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
  if (PyByteArray_GET_SIZE(buffer_object) == 0) {
    Py_ssize_t first_size = PyLong_AsSsize_t(args[6]);
    if (first_size <= 0) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "first_size must be positive");
      return NULL;
    }
    if (PyByteArray_Resize(buffer_object, first_size) < 0) return NULL;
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
  return PyLong_FromSize_t(count);
}

/* Entries(fill, mode): an iterator over the batches that fill(buffer,
 * offsets) lays into its two bytearrays (as fill_range does) and whose count
 * it returns: 0 ends the iteration, an exception raised by fill propagates
 * and ends it too. Mode 0 yields (key, value) tuples, 1 keys, 2 values, all
 * bytes. Each entry is made straight from the buffer, with no Python step
 * in between; fill runs once per batch.
 *
 * As dict.items() reuses its result tuple while the consumer holds no
 * reference to it, this reuses what it handed out, tuples and bytes alike,
 * once nobody else holds them: a loop that drops each entry (or keeps only
 * its key) allocates almost nothing. The last two results are kept for
 * that, since a loop variable holds the last one until the next step. */
typedef struct {
  PyObject_HEAD
  PyObject* fill;   /* null once the iteration has ended */
  PyObject* buffer;
  PyObject* offsets;
  /* The last two results handed out, for reuse; kept[last] is the newer
   * one. */
  PyObject* kept[2];
  int last;
  Py_ssize_t count; /* entries in the buffers */
  Py_ssize_t next;  /* the next of them to hand out */
  int mode;
  int filling;      /* fill is running (it may let other threads run) */
} Entries;

static int entries_init(Entries* self, PyObject* args, PyObject* kwargs) {
  PyObject* fill;
  int mode = 0;
  static char* names[] = {"fill", "mode", NULL};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i", names, &fill, &mode)) return -1;
  if (!PyCallable_Check(fill)) {
    PyErr_SetString(PyExc_TypeError, "fill must be callable");
    return -1;
  }
  if (mode < 0 || mode > 2) {
    PyErr_SetString(PyExc_ValueError, "mode must be 0 (pairs), 1 (keys) or 2 (values)");
    return -1;
  }
  PyObject* buffer = PyByteArray_FromStringAndSize(NULL, 0);
  PyObject* offsets = PyByteArray_FromStringAndSize(NULL, 0);
  if (buffer == NULL || offsets == NULL) {
    Py_XDECREF(buffer);
    Py_XDECREF(offsets);
    return -1;
  }
  Py_INCREF(fill);
  Py_XSETREF(self->fill, fill);
  Py_XSETREF(self->buffer, buffer);
  Py_XSETREF(self->offsets, offsets);
  Py_CLEAR(self->kept[0]);
  Py_CLEAR(self->kept[1]);
  self->count = self->next = 0;
  self->mode = mode;
  return 0;
}

static int entries_traverse(Entries* self, visitproc visit, void* arg) {
  Py_VISIT(self->fill);
  return 0;
}

static int entries_clear(Entries* self) {
  self->count = self->next = 0;
  Py_CLEAR(self->fill);
  Py_CLEAR(self->buffer);
  Py_CLEAR(self->offsets);
  Py_CLEAR(self->kept[0]);
  Py_CLEAR(self->kept[1]);
  return 0;
}

static void entries_dealloc(Entries* self) {
  PyObject_GC_UnTrack(self);
  entries_clear(self);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Asks fill for the next batch and checks what it laid out; false at the
 * end (no exception set) or on an error. */
static int entries_refill(Entries* self) {
  self->count = self->next = 0;
  PyObject* fill = self->fill;
  if (fill == NULL) return 0;
  self->filling = 1;
  PyObject* answer = PyObject_CallFunctionObjArgs(fill, self->buffer, self->offsets, NULL);
  self->filling = 0;
  Py_ssize_t count = answer == NULL ? -1 : PyLong_AsSsize_t(answer);
  Py_XDECREF(answer);
  if (count > 0) {
    /* Whatever fill put there is checked once per batch, so that no entry
     * reads outside the buffer. */
    Py_ssize_t slots = PyByteArray_GET_SIZE(self->offsets) / (Py_ssize_t)sizeof(size_t);
    const size_t* offsets = (const size_t*)(void*)PyByteArray_AS_STRING(self->offsets);
    size_t size = (size_t)PyByteArray_GET_SIZE(self->buffer);
    int sound = count <= (slots - 1) / 2;
    for (Py_ssize_t i = 0; sound && i < 2 * count; ++i) {
      sound = offsets[i] <= offsets[i + 1] && offsets[i + 1] <= size;
    }
    if (sound) {
      self->count = count;
      return 1;
    }
    PyErr_SetString(PyExc_RuntimeError, "fill laid out entries outside its buffer");
  } else if (count < 0 && !PyErr_Occurred()) {
    PyErr_SetString(PyExc_ValueError, "fill returned a negative count");
  }
  /* The end, or an error: the iteration is over either way. */
  Py_CLEAR(self->fill);
  return 0;
}

/* Makes bytes, an object that nobody but this module holds, the bytes
 * data[0, size), which must be its size. Nobody can see the change. */
static void refill_bytes(PyObject* bytes, const char* data, Py_ssize_t size) {
  memcpy(PyBytes_AS_STRING(bytes), data, (size_t)size);
  /* Its cached hash went with its old bytes. */
#if PY_VERSION_HEX >= 0x030B0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  ((PyBytesObject*)bytes)->ob_shash = -1;
#if PY_VERSION_HEX >= 0x030B0000
#pragma GCC diagnostic pop
#endif
}

/* Whether object, which this module holds, may be refilled in place:
 * nobody else holds it (and, for bytes, it has the size wanted). A
 * reference count tells that only where it is exact: not in a build without
 * the GIL, whose counts are split between threads. */
static int reusable(PyObject* object, Py_ssize_t bytes_size) {
#if defined(Py_GIL_DISABLED)
  (void)object;
  (void)bytes_size;
  return 0;
#else
  return object != NULL && Py_REFCNT(object) == 1 &&
         (bytes_size < 0 || (PyBytes_CheckExact(object) && PyBytes_GET_SIZE(object) == bytes_size));
#endif
}

/* The index of a kept result that may be refilled in place (see reusable),
 * or -1. The older one first: a loop that holds its variable until the
 * next step still holds the newer one. */
static int reusable_kept(Entries* self, Py_ssize_t bytes_size) {
  if (reusable(self->kept[1 - self->last], bytes_size)) return 1 - self->last;
  if (reusable(self->kept[self->last], bytes_size)) return self->last;
  return -1;
}

/* Keeps a new result in place of the older one kept (a reference of its
 * own) and hands it out. */
static PyObject* keep_result(Entries* self, PyObject* result) {
  self->last = 1 - self->last;
  Py_INCREF(result);
  Py_XSETREF(self->kept[self->last], result);
  return result;
}

/* Item i of pair (a tuple nobody else holds) becomes data[0, size): its
 * old bytes object refilled when that may be, else a new one. False with
 * an exception set when out of memory; the pair is then as before. */
static int refill_item(PyObject* pair, Py_ssize_t i, const char* data, Py_ssize_t size) {
  PyObject* old = PyTuple_GET_ITEM(pair, i);
  if (reusable(old, size)) {
    refill_bytes(old, data, size);
    return 1;
  }
  PyObject* piece = PyBytes_FromStringAndSize(data, size);
  if (piece == NULL) return 0;
  PyTuple_SET_ITEM(pair, i, piece);
  Py_DECREF(old);
  return 1;
}

static PyObject* entries_next(Entries* self) {
  if (self->filling) {
    /* Another thread, or fill itself, while the buffers are being filled:
     * as a generator that is already running. */
    PyErr_SetString(PyExc_ValueError, "iterator already executing");
    return NULL;
  }
  if (self->next >= self->count && !entries_refill(self)) return NULL;
  const char* buffer = PyByteArray_AS_STRING(self->buffer);
  const size_t* offsets = (const size_t*)(void*)PyByteArray_AS_STRING(self->offsets) +
                          2 * self->next++;
  if (self->mode != 0) {
    const size_t* piece = offsets + (self->mode - 1);
    const char* data = buffer + piece[0];
    const Py_ssize_t size = (Py_ssize_t)(piece[1] - piece[0]);
    const int i = reusable_kept(self, size);
    if (i >= 0) {
      self->last = i;
      refill_bytes(self->kept[i], data, size);
      Py_INCREF(self->kept[i]);
      return self->kept[i];
    }
    PyObject* result = PyBytes_FromStringAndSize(data, size);
    return result == NULL ? NULL : keep_result(self, result);
  }
  const char* key = buffer + offsets[0];
  const Py_ssize_t key_size = (Py_ssize_t)(offsets[1] - offsets[0]);
  const char* value = buffer + offsets[1];
  const Py_ssize_t value_size = (Py_ssize_t)(offsets[2] - offsets[1]);
  const int i = reusable_kept(self, -1);
  if (i >= 0) {
    PyObject* pair = self->kept[i];
    if (!refill_item(pair, 0, key, key_size) || !refill_item(pair, 1, value, value_size)) {
      return NULL;
    }
    self->last = i;
    Py_INCREF(pair);
    return pair;
  }
  PyObject* key_object = PyBytes_FromStringAndSize(key, key_size);
  PyObject* value_object = key_object == NULL ? NULL : PyBytes_FromStringAndSize(value, value_size);
  PyObject* pair = value_object == NULL ? NULL : PyTuple_New(2);
  if (pair == NULL) {
    Py_XDECREF(key_object);
    Py_XDECREF(value_object);
    return NULL;
  }
  PyTuple_SET_ITEM(pair, 0, key_object);
  PyTuple_SET_ITEM(pair, 1, value_object);
  return keep_result(self, pair);
}

static PyTypeObject EntriesType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "varotable._native.Entries",
    .tp_basicsize = sizeof(Entries),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Entries(fill, mode=0): the entries of the batches fill lays out.",
    .tp_new = PyType_GenericNew,
    .tp_init = (initproc)entries_init,
    .tp_dealloc = (destructor)entries_dealloc,
    .tp_traverse = (traverseproc)entries_traverse,
    .tp_clear = (inquiry)entries_clear,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)entries_next,
};

static PyMethodDef methods[] = {
    {"bind", (PyCFunction)(void (*)(void))fast_bind, METH_FASTCALL,
     "bind(get_or_absent, next_range): the library's functions, by address."},
    {"get", (PyCFunction)(void (*)(void))fast_get, METH_FASTCALL,
     "get(table, key, default, release, retry): a lookup through varotable_get_or_absent."},
    {"fill_range", (PyCFunction)(void (*)(void))fast_fill_range, METH_FASTCALL,
     "fill_range(iterator, lower, upper, max_entries, buffer, offsets, first_size): the next "
     "batch's count."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "varotable._native",
    "Lookups and batches of varotable's key/value tables without ctypes.", -1, methods,
    NULL, NULL, NULL, NULL,
};

static int add_type(PyObject* m, const char* name, PyTypeObject* type) {
  Py_INCREF(type);
  if (PyModule_AddObject(m, name, (PyObject*)type) < 0) {
    Py_DECREF(type);
    return 0;
  }
  return 1;
}

PyMODINIT_FUNC PyInit__native(void) {
  if (PyType_Ready(&LookupType) < 0 || PyType_Ready(&EntriesType) < 0) return NULL;
  PyObject* m = PyModule_Create(&module);
  if (m == NULL) return NULL;
  if (!add_type(m, "Lookup", &LookupType) || !add_type(m, "Entries", &EntriesType)) {
    Py_DECREF(m);
    return NULL;
  }
  return m;
}
