/* A consumer of qirex_factory.h written in C11: an extension module that makes each record from
 * Python arguments through the installed qirex_factory C API, so that tests can check what the
 * table does with every field. Built by tests/consumers/c/CMakeLists.txt with clang
 * -std=c11 -Wall -Wextra -Werror -pedantic, under several names: CONSUMER_NAME is the module's
 * name, and the variants that claim another ABI version or read another capsule are this same
 * source with the header's macros overridden.
 *
 * Arguments as the tests pass them:
 *   text:  bytes (any bytes, passed as they are), None (NULL, size 0), an int n (NULL, size n),
 *          or a tuple (data, size) of bytes or an address and any size, passed as it is;
 *   time:  a tuple (seconds, nanoseconds);
 *   enums: an int, passed unchecked as int64_t.
 *
 * It also makes record sources (C ABI 1.1) for qirex_factory.read: of records given as the
 * arguments of the makers, handed out as a test asks (so many a fill, a failure or a false count
 * at a given fill), and of a series of candles computed in C, which the thread tests read. Every
 * release is counted. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <qirex_factory.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifndef CONSUMER_NAME
#define CONSUMER_NAME qirex_consumer_c
#endif
#define CONSUMER_STR2(x) #x
#define CONSUMER_STR(x) CONSUMER_STR2(x)
#define CONSUMER_INIT2(x) PyInit_##x
#define CONSUMER_INIT(x) CONSUMER_INIT2(x)

static const QirexFactoryAPI *qirex_api;

/* Converter for PyArg_ParseTuple's "O&": fills a QirexText. Bytes stay owned by the argument
 * tuple, which outlives the call of the table. */
static int to_text(PyObject *object, void *out) {
    QirexText *text = (QirexText *)out;
    if (object == Py_None) {
        text->data = NULL;
        text->size = 0;
        return 1;
    }
    if (PyLong_Check(object)) {
        text->data = NULL;
        text->size = (size_t)PyLong_AsSize_t(object);
        return !PyErr_Occurred();
    }
    if (PyTuple_Check(object)) {
        PyObject *data;
        unsigned long long size;
        if (!PyArg_ParseTuple(object, "OK", &data, &size)) return 0;
        if (PyLong_Check(data)) {
            text->data = (const char *)(uintptr_t)PyLong_AsUnsignedLongLong(data);
        } else {
            char *bytes;
            Py_ssize_t ignored;
            if (PyBytes_AsStringAndSize(data, &bytes, &ignored) < 0) return 0;
            text->data = bytes;
        }
        text->size = (size_t)size;
        return !PyErr_Occurred();
    }
    char *data;
    Py_ssize_t size;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return 0;
    text->data = data;
    text->size = (size_t)size;
    return 1;
}

static int to_time(PyObject *object, void *out) {
    QirexTime *time = (QirexTime *)out;
    long long seconds;
    unsigned int nanoseconds;
    if (!PyArg_ParseTuple(object, "LI", &seconds, &nanoseconds)) return 0;
    time->seconds = (int64_t)seconds;
    time->nanoseconds = (uint32_t)nanoseconds;
    return 1;
}

/* Each record's struct from the makers' arguments; 0 with an exception when they do not parse.
 * The texts point into the arguments. */
static int parse_pair(PyObject *args, void *out) {
    QirexPair *f = (QirexPair *)out;
    long long kind;
    if (!PyArg_ParseTuple(args, "LO&O&O&ddd:pair", &kind, to_text, &f->code, to_text, &f->base,
                          to_text, &f->quote, &f->min_volume, &f->min_price, &f->min_amount))
        return 0;
    f->kind = (int64_t)kind;
    return 1;
}

static int parse_candle(PyObject *args, void *out) {
    QirexCandle *f = (QirexCandle *)out;
    long long kind, interval, trades;
    if (!PyArg_ParseTuple(args, "LO&LO&O&ddddddL:candle", &kind, to_text, &f->code, &interval,
                          to_time, &f->open_time, to_time, &f->close_time, &f->open, &f->high,
                          &f->low, &f->close, &f->volume, &f->amount, &trades))
        return 0;
    f->kind = (int64_t)kind;
    f->interval = (int64_t)interval;
    f->trades = (int64_t)trades;
    return 1;
}

static int parse_order(PyObject *args, void *out) {
    QirexOrder *f = (QirexOrder *)out;
    long long kind, type, side, status;
    if (!PyArg_ParseTuple(args, "O&LLLO&LdddddO&:order", to_text, &f->id, &kind, &type, &side,
                          to_text, &f->code, &status, &f->volume, &f->price, &f->filled_volume,
                          &f->filled_price, &f->fee, to_time, &f->create_time))
        return 0;
    f->kind = (int64_t)kind;
    f->type = (int64_t)type;
    f->side = (int64_t)side;
    f->status = (int64_t)status;
    return 1;
}

static int parse_position(PyObject *args, void *out) {
    QirexPosition *f = (QirexPosition *)out;
    long long kind, side;
    int leverage;
    if (!PyArg_ParseTuple(args, "LO&Lddi:position", &kind, to_text, &f->code, &side, &f->volume,
                          &f->price, &leverage))
        return 0;
    f->kind = (int64_t)kind;
    f->side = (int64_t)side;
    f->leverage = (int32_t)leverage;
    return 1;
}

static PyObject *make_pair(PyObject *self, PyObject *args) {
    QirexPair f;
    (void)self;
    return parse_pair(args, &f) ? qirex_api->new_pair(&f) : NULL;
}

static PyObject *make_candle(PyObject *self, PyObject *args) {
    QirexCandle f;
    (void)self;
    return parse_candle(args, &f) ? qirex_api->new_candle(&f) : NULL;
}

static PyObject *make_order(PyObject *self, PyObject *args) {
    QirexOrder f;
    (void)self;
    return parse_order(args, &f) ? qirex_api->new_order(&f) : NULL;
}

static PyObject *make_position(PyObject *self, PyObject *args) {
    QirexPosition f;
    (void)self;
    return parse_position(args, &f) ? qirex_api->new_position(&f) : NULL;
}

static PyObject *make_enum(PyObject *self, PyObject *args) {
    (void)self;
    int enum_class;
    long long value;
    if (!PyArg_ParseTuple(args, "iL:enum", &enum_class, &value)) return NULL;
    return qirex_api->new_enum(enum_class, (int64_t)value);
}

/* ---- Record sources ---- */

/* The releases of every source this module made, and the fills of all of them. */
static atomic_long releases;
static atomic_long fills;

/* Records given from Python, handed out as the test asks. */
typedef struct ListSource {
    PyObject *keep;       /* the records' arguments and the message: the texts point into them */
    unsigned char *records; /* `count` structs of the source's kind */
    size_t struct_size;
    int64_t count, next;
    int64_t per_fill;  /* at most this many records a fill; 0: as many as there is room for */
    int64_t fills;     /* this source's fills so far */
    int64_t fail_at;   /* the fill that fails, with `message` (NULL: none); -1: none */
    const char *message;
    size_t message_size;
    int64_t claim_at, claim; /* the fill that returns `claim` instead of its count; -1: none */
} ListSource;

static int64_t fill_list(void *state, void *records, int64_t capacity, QirexText *error) {
    ListSource *source = (ListSource *)state;
    const int64_t call = source->fills++;
    int64_t n = source->count - source->next;
    atomic_fetch_add(&fills, 1);
    if (call == source->fail_at) {
        error->data = source->message;
        error->size = source->message_size;
        return QIREX_FILL_FAILED;
    }
    if (n > capacity) n = capacity;
    if (source->per_fill > 0 && n > source->per_fill) n = source->per_fill;
    memcpy(records, source->records + (size_t)source->next * source->struct_size,
           (size_t)n * source->struct_size);
    source->next += n;
    return call == source->claim_at ? source->claim : n;
}

/* Runs with the interpreter lock held, from the capsule's destructor: the references it holds
 * may go. */
static void release_list(void *state) {
    ListSource *source = (ListSource *)state;
    Py_XDECREF(source->keep);
    free(source->records);
    free(source);
    atomic_fetch_add(&releases, 1);
}

typedef int (*Parse)(PyObject *, void *);
static const Parse parsers[] = {parse_pair, parse_candle, parse_order, parse_position};
static const size_t struct_sizes[] = {sizeof(QirexPair), sizeof(QirexCandle), sizeof(QirexOrder),
                                      sizeof(QirexPosition)};

/* source(kind, records, per_fill=0, fail_at=-1, message=None, claim_at=-1, claim=0): the capsule
 * of a source of `records`, each the arguments of the kind's maker as a tuple. */
static PyObject *make_source(PyObject *self, PyObject *args, PyObject *kwargs) {
    static char *keywords[] = {"kind", "records", "per_fill", "fail_at", "message",
                               "claim_at", "claim", NULL};
    int kind;
    PyObject *list, *message = Py_None;
    long long per_fill = 0, fail_at = -1, claim_at = -1, claim = 0;
    ListSource *source;
    QirexRecordSource description;
    Py_ssize_t i, n;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "iO!|LLOLL:source", keywords, &kind,
                                     &PyList_Type, &list, &per_fill, &fail_at, &message,
                                     &claim_at, &claim))
        return NULL;
    if (kind < 0 || kind > QIREX_RECORD_POSITION) {
        PyErr_SetString(PyExc_ValueError, "no such record kind");
        return NULL;
    }
    n = PyList_Size(list);
    source = (ListSource *)calloc(1, sizeof *source);
    if (source == NULL) return PyErr_NoMemory();
    source->keep = Py_BuildValue("(OO)", list, message);
    source->struct_size = struct_sizes[kind];
    source->records = (unsigned char *)calloc((size_t)n + 1, source->struct_size);
    if (source->keep == NULL || source->records == NULL) {
        release_list(source);
        return PyErr_NoMemory();
    }
    for (i = 0; i < n; ++i) {
        PyObject *record = PyList_GetItem(list, i);
        if (!PyTuple_Check(record) ||
            !parsers[kind](record, source->records + (size_t)i * source->struct_size)) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "a record is a tuple");
            release_list(source);
            return NULL;
        }
    }
    if (message != Py_None) {
        char *data;
        Py_ssize_t size;
        if (PyBytes_AsStringAndSize(message, &data, &size) < 0) {
            release_list(source);
            return NULL;
        }
        source->message = data;
        source->message_size = (size_t)size;
    }
    source->count = n;
    source->per_fill = per_fill;
    source->fail_at = fail_at;
    source->claim_at = claim_at;
    source->claim = claim;
    description.kind = kind;
    description.state = source;
    description.fill = fill_list;
    description.release = release_list;
    return QirexFactory_NewSource(qirex_api, &description);
}

/* A series of n candles computed here, candle i with these fields (the tests compute the same):
 * kind i % 2, code "c-<i>", interval i % 5, open_time {1704067200 + 60 i, (i % 1000) * 1000},
 * close_time 59.999999 s later, open i + 0.25, high i + 0.5, low i - 0.5, close i + 0.125,
 * volume 2 i, amount -1.5 i, trades 3 i - 7. With `wait`, the first fill waits (up to ten
 * seconds) until signal() is called, and says in waited() whether it was. */
typedef struct SeriesSource {
    int64_t n, next;
    int wait;
    char *codes; /* the codes of the last batch, 24 bytes each: the engine's until the next fill */
    int64_t room;
} SeriesSource;

static atomic_int signalled;
static atomic_int waited_for_signal;

static void pause_briefly(void) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
}

static int64_t fill_series(void *state, void *records, int64_t capacity, QirexText *error) {
    SeriesSource *source = (SeriesSource *)state;
    QirexCandle *out = (QirexCandle *)records;
    int64_t k, n = source->n - source->next;
    atomic_fetch_add(&fills, 1);
    if (source->wait) {
        int tries;
        source->wait = 0;
        for (tries = 0; tries < 10000 && !atomic_load(&signalled); ++tries) pause_briefly();
        atomic_store(&waited_for_signal, atomic_load(&signalled));
    }
    if (n > capacity) n = capacity;
    if (n > source->room) {
        char *codes = (char *)realloc(source->codes, (size_t)n * 24);
        if (codes == NULL) {
            static const char out_of_memory[] = "series: out of memory";
            error->data = out_of_memory;
            error->size = sizeof out_of_memory - 1;
            return QIREX_FILL_FAILED;
        }
        source->codes = codes;
        source->room = n;
    }
    for (k = 0; k < n; ++k) {
        const int64_t i = source->next + k;
        char *code = source->codes + k * 24;
        QirexCandle *c = &out[k];
        c->kind = i % 2;
        c->code.data = code;
        c->code.size = (size_t)snprintf(code, 24, "c-%lld", (long long)i);
        c->interval = i % 5;
        c->open_time.seconds = 1704067200 + 60 * i;
        c->open_time.nanoseconds = (uint32_t)(i % 1000) * 1000;
        c->close_time.seconds = c->open_time.seconds + 59;
        c->close_time.nanoseconds = 999999000;
        c->open = (double)i + 0.25;
        c->high = (double)i + 0.5;
        c->low = (double)i - 0.5;
        c->close = (double)i + 0.125;
        c->volume = 2.0 * (double)i;
        c->amount = -1.5 * (double)i;
        c->trades = 3 * i - 7;
    }
    source->next += n;
    return n;
}

static void release_series(void *state) {
    SeriesSource *source = (SeriesSource *)state;
    free(source->codes);
    free(source);
    atomic_fetch_add(&releases, 1);
}

/* series(n, wait=False) */
static PyObject *make_series(PyObject *self, PyObject *args) {
    long long n;
    int wait = 0;
    SeriesSource *source;
    QirexRecordSource description;
    (void)self;
    if (!PyArg_ParseTuple(args, "L|p:series", &n, &wait)) return NULL;
    source = (SeriesSource *)calloc(1, sizeof *source);
    if (source == NULL) return PyErr_NoMemory();
    source->n = n;
    source->wait = wait;
    if (wait) atomic_store(&signalled, 0);
    description.kind = QIREX_RECORD_CANDLE;
    description.state = source;
    description.fill = fill_series;
    description.release = release_series;
    return QirexFactory_NewSource(qirex_api, &description);
}

static int64_t fill_nothing(void *state, void *records, int64_t capacity, QirexText *error) {
    (void)state;
    (void)records;
    (void)capacity;
    (void)error;
    return 0;
}

static void release_counted(void *state) {
    (void)state;
    atomic_fetch_add(&releases, 1);
}

/* raw_source(kind, with_fill=True): new_source of a source of any kind, empty; raw_source(None):
 * new_source(NULL). */
static PyObject *make_raw_source(PyObject *self, PyObject *args) {
    PyObject *kind;
    int with_fill = 1;
    QirexRecordSource description;
    (void)self;
    if (!PyArg_ParseTuple(args, "O|p:raw_source", &kind, &with_fill)) return NULL;
    if (kind == Py_None) return qirex_api->new_source(NULL);
    description.kind = (int64_t)PyLong_AsLongLong(kind);
    if (PyErr_Occurred()) return NULL;
    description.state = NULL;
    description.fill = with_fill ? fill_nothing : NULL;
    description.release = release_counted;
    return QirexFactory_NewSource(qirex_api, &description);
}

static PyObject *signal_fill(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    atomic_store(&signalled, 1);
    Py_RETURN_NONE;
}

/* The counts so far: {"releases": ..., "fills": ..., "waited": ...}. */
static PyObject *counts(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return Py_BuildValue("{s:l,s:l,s:O}", "releases", (long)atomic_load(&releases), "fills",
                         (long)atomic_load(&fills), "waited",
                         atomic_load(&waited_for_signal) ? Py_True : Py_False);
}

/* The version the table reports, and the one this consumer was built for. */
static PyObject *abi(PyObject *self, PyObject *unused) {
    (void)self;
    (void)unused;
    return Py_BuildValue("{s:(IIn),s:(IIn)}", "table", (unsigned)qirex_api->major,
                         (unsigned)qirex_api->minor, (Py_ssize_t)qirex_api->size, "built",
                         (unsigned)QIREX_FACTORY_ABI_MAJOR, (unsigned)QIREX_FACTORY_ABI_MINOR,
                         (Py_ssize_t)sizeof(QirexFactoryAPI));
}

static PyMethodDef methods[] = {
    {"pair", make_pair, METH_VARARGS, NULL},
    {"candle", make_candle, METH_VARARGS, NULL},
    {"order", make_order, METH_VARARGS, NULL},
    {"position", make_position, METH_VARARGS, NULL},
    {"enum", make_enum, METH_VARARGS, NULL},
    {"abi", abi, METH_NOARGS, NULL},
    {"source", (PyCFunction)(void (*)(void))make_source, METH_VARARGS | METH_KEYWORDS, NULL},
    {"series", make_series, METH_VARARGS, NULL},
    {"raw_source", make_raw_source, METH_VARARGS, NULL},
    {"signal", signal_fill, METH_NOARGS, NULL},
    {"counts", counts, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, CONSUMER_STR(CONSUMER_NAME), NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC CONSUMER_INIT(CONSUMER_NAME)(void) {
    qirex_api = QirexFactory_Import();
    if (qirex_api == NULL) return NULL;
    return PyModule_Create(&module);
}
