/* qirex_factory.h: make qirex records and enumeration values from C, C++ or any language that
 * speaks the C ABI (Rust through bindgen or hand-written externs).
 *
 * The header ships inside the qirex wheel; find it with `qirex_factory.get_include()`, the CMake
 * package `qirex_factory` (`qirex_factory.get_cmake_dir()`, target `qirex_factory::headers`) or
 * pkg-config (`qirex_factory.pc`). It declares no symbol to link against: every function is
 * reached through a table that the installed qirex_factory module publishes in a capsule.
 *
 * Use:
 *
 *     static const QirexFactoryAPI *qirex_api;   // one per extension
 *
 *     PyMODINIT_FUNC PyInit_engine(void) {
 *         qirex_api = QirexFactory_Import();      // ImportError: no table, or it does not fit
 *         if (qirex_api == NULL) return NULL;
 *         ...
 *     }
 *
 *     QirexOrder o = {...};
 *     PyObject *order = qirex_api->new_order(&o); // a new qirex.Order, or NULL with an exception
 *
 * Every function must be called with the GIL held (the thread must hold the interpreter lock),
 * returns a new reference or NULL with a Python exception set, and copies what it is given: the
 * caller keeps ownership of every buffer and may free it as soon as the call returns.
 *
 * Or hand records over in batches (1.1): the engine describes a record source, a function that
 * fills a buffer with records of one kind, and wraps it in a capsule that Python reads with
 * `qirex_factory.read(source)`. No Python object crosses per record, and qirex calls the fill
 * function without the interpreter lock (see QirexRecordSource):
 *
 *     static int64_t fill(void *state, void *records, int64_t capacity, QirexText *error) {
 *         QirexCandle *out = records;     // room for `capacity` candles
 *         ...                             // write up to capacity of them
 *         return written;                 // 0 at the end, or QIREX_FILL_FAILED with *error set
 *     }
 *
 *     QirexRecordSource source = {QIREX_RECORD_CANDLE, state, fill, release};
 *     return QirexFactory_NewSource(qirex_api, &source);   // the capsule, for read()
 *
 * Compatibility. The table is only ever appended to, and the structs below are frozen: a new
 * field means a new struct and a new function, never a changed one. QIREX_FACTORY_ABI_MAJOR
 * changes only when the table or a struct is changed incompatibly; QIREX_FACTORY_ABI_MINOR grows
 * with every function appended. An extension built against MAJOR.MINOR runs with any qirex whose
 * table has the same MAJOR and a MINOR at least as new; QirexFactory_Import checks both and the
 * table's size, and raises ImportError otherwise.
 *
 * Language: C99 or newer (the header uses static inline functions, <stdint.h> and the %zu format),
 * or C++. */
#ifndef QIREX_FACTORY_H
#define QIREX_FACTORY_H

#include <Python.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version this header describes. Both can be overridden on the command line (tests build
 * consumers that claim another version). */
#ifndef QIREX_FACTORY_ABI_MAJOR
#define QIREX_FACTORY_ABI_MAJOR 1
#endif
#ifndef QIREX_FACTORY_ABI_MINOR
#define QIREX_FACTORY_ABI_MINOR 1
#endif

/* Where the table lives: the attribute `_C_API` of the module `qirex_factory`. */
#ifndef QIREX_FACTORY_CAPSULE_NAME
#define QIREX_FACTORY_CAPSULE_NAME "qirex_factory._C_API"
#endif

/* The seven enumeration classes, numbered in qirex's registration order: the values new_enum takes
 * as `enum_class`. A member's value is its position in its class's declared order, counted from 0
 * (OrderStatus.Filled is 3). The type has a name so that binding generators (bindgen) give it a
 * stable one; new_enum keeps its `int` parameter, and the constants are ints in C as before. */
typedef enum QirexEnumClass {
    QIREX_RUN_MODE = 0,
    QIREX_TRADE_KIND = 1,
    QIREX_TRADE_TYPE = 2,
    QIREX_TRADE_SIDE = 3,
    QIREX_ORDER_STATUS = 4,
    QIREX_CANDLE_INTERVAL = 5,
    QIREX_EVENT_TYPE = 6
} QirexEnumClass;

/* UTF-8 text: `size` bytes at `data`, copied and validated; embedded NUL bytes are kept. `data`
 * may be NULL only when `size` is 0. A size above PY_SSIZE_T_MAX, which no str can hold, is
 * refused before any byte is read. */
typedef struct QirexText {
    const char *data;
    size_t size;
} QirexText;

/* An instant in UTC: whole seconds since 1970-01-01T00:00:00Z (floored: 1969-12-31T23:59:59.5Z is
 * -1 and 500000000) and nanoseconds 0 to 999999999. A leap second is written as the 59th second
 * of its minute with 1000000000 added to the nanoseconds (up to 1999999999). Years 1 to 9999
 * only, so that every record made reads back as a datetime. */
typedef struct QirexTime {
    int64_t seconds;
    uint32_t nanoseconds;
} QirexTime;

/* The records' fields, in qirex's declared order. An enumeration field holds a member's value,
 * checked against its class (TradeKind, CandleInterval, TradeType, TradeSide, OrderStatus). */
typedef struct QirexPair {
    int64_t kind; /* TradeKind */
    QirexText code;
    QirexText base;
    QirexText quote;
    double min_volume;
    double min_price;
    double min_amount;
} QirexPair;

typedef struct QirexCandle {
    int64_t kind; /* TradeKind */
    QirexText code;
    int64_t interval; /* CandleInterval */
    QirexTime open_time;
    QirexTime close_time;
    double open;
    double high;
    double low;
    double close;
    double volume;
    double amount;
    int64_t trades;
} QirexCandle;

typedef struct QirexOrder {
    QirexText id;
    int64_t kind;   /* TradeKind */
    int64_t type;   /* TradeType */
    int64_t side;   /* TradeSide */
    QirexText code;
    int64_t status; /* OrderStatus */
    double volume;
    double price;
    double filled_volume;
    double filled_price;
    double fee;
    QirexTime create_time;
} QirexOrder;

typedef struct QirexPosition {
    int64_t kind; /* TradeKind */
    QirexText code;
    int64_t side; /* TradeSide */
    double volume;
    double price;
    int32_t leverage;
} QirexPosition;

/* 1.1. The four record kinds, numbered in qirex's registration order: what a record source
 * delivers, and so which struct its fill function writes. */
typedef enum QirexRecordKind {
    QIREX_RECORD_PAIR = 0,     /* QirexPair */
    QIREX_RECORD_CANDLE = 1,   /* QirexCandle */
    QIREX_RECORD_ORDER = 2,    /* QirexOrder */
    QIREX_RECORD_POSITION = 3  /* QirexPosition */
} QirexRecordKind;

/* 1.1. What a fill function returns when it fails. */
#define QIREX_FILL_FAILED (-1)

/* 1.1. The name of the capsules that new_source makes. */
#define QIREX_RECORD_SOURCE_CAPSULE_NAME "qirex_factory.RecordSource"

/* 1.1. A record source: records of one kind, handed over in batches that qirex pulls.
 *
 * `fill(state, records, capacity, error)` writes up to `capacity` (1 or more) structs of the
 * source's kind (QirexCandle for QIREX_RECORD_CANDLE, ...) into `records`, a buffer that qirex
 * owns, and returns how many it wrote; 0 at the end of the records, after which fill is not
 * called again; or QIREX_FILL_FAILED, with `*error` (qirex sets it to {NULL, 0} before each call)
 * set to a UTF-8 message, which qirex raises as RuntimeError (invalid bytes replaced). Any other
 * count, negative or above `capacity`, is a broken contract, raised as ValueError; a record that
 * the C API's makers would refuse is raised with their error, "record <n>: " in front of its
 * message (or reason), n its position in the source counted from 0. Every record before the
 * failing one is read first, and the read ends at the first error.
 *
 * qirex calls fill without the interpreter lock, from the thread that reads the source, never
 * from two threads at once: fill must touch no Python object, and it may block (waiting for live
 * data) while other Python threads run. The texts it writes (and the error's) are the engine's:
 * they must stay valid and unchanged until fill is called again or the source is released; qirex
 * copies them before that.
 *
 * `release(state)`, unless NULL, is called exactly once, with the interpreter lock held and from
 * the capsule's destructor, when Python drops the source (on PyPy, when the garbage collector
 * frees the capsule), or at once when new_source fails. It must touch no Python object either. */
typedef struct QirexRecordSource {
    int64_t kind; /* QirexRecordKind */
    void *state;  /* the engine's, handed to fill and release */
    int64_t (*fill)(void *state, void *records, int64_t capacity, QirexText *error);
    void (*release)(void *state);
} QirexRecordSource;

/* The table in the capsule. Version 1.1. */
typedef struct QirexFactoryAPI {
    uint32_t major; /* QIREX_FACTORY_ABI_MAJOR of the module that made the table */
    uint32_t minor; /* QIREX_FACTORY_ABI_MINOR of the module that made the table */
    size_t size;    /* sizeof the table as that module knows it */

    /* 1.0. A new qirex.Pair, Candle, Order or Position with every field from `fields`, or NULL
     * with an exception: ValueError for an enumeration value outside its class, an instant out of
     * range or nanoseconds beyond their range, a text size above PY_SSIZE_T_MAX (refused before
     * any byte is read), text with NULL data and a nonzero size; UnicodeDecodeError for text that
     * is not UTF-8; MemoryError when memory runs out. Each message begins with the field's name
     * ("status: 6 is outside the values of OrderStatus (0 to 5)"); a UnicodeDecodeError, whose
     * message the interpreter composes, has the name at the front of its `reason` instead. A NULL
     * `fields` is a ValueError. */
    PyObject *(*new_pair)(const QirexPair *fields);
    PyObject *(*new_candle)(const QirexCandle *fields);
    PyObject *(*new_order)(const QirexOrder *fields);
    PyObject *(*new_position)(const QirexPosition *fields);
    /* 1.0. A new instance of an enumeration class (QIREX_RUN_MODE ...) holding `value`: equal to
     * the member of that value, as a record field's value is. ValueError for a class number or a
     * value outside the class. */
    PyObject *(*new_enum)(int enum_class, int64_t value);
    /* 1.1. A new capsule of the name QIREX_RECORD_SOURCE_CAPSULE_NAME holding a copy of `source`,
     * for qirex_factory.read(); or NULL with an exception: ValueError for a NULL source, a kind
     * that is no QirexRecordKind or a NULL fill, MemoryError. It takes the source over in every
     * case: when it fails, it has called release already. Call QirexFactory_NewSource, which
     * checks first that the table has this entry. */
    PyObject *(*new_source)(const QirexRecordSource *source);
} QirexFactoryAPI;

/* The bytes of the table of version 1.MINOR, the least that QirexFactory_Import accepts. */
#define QIREX_FACTORY_TABLE_SIZE(minor) \
    ((minor) >= 1 ? sizeof(QirexFactoryAPI) : offsetof(QirexFactoryAPI, new_source))

/* Call once, from the extension's PyInit_* (or anywhere with the GIL held): the table, or NULL
 * with ImportError.
 *
 * When the table cannot be obtained at all, the ImportError says "qirex_factory C API could not
 * be imported from qirex_factory._C_API" (the capsule's name at the end) and carries the exception
 * underneath as its __cause__, as `raise ImportError(...) from exc` would: qirex_factory is not
 * installed (ModuleNotFoundError) or fails to import (its own error), it has no _C_API
 * (AttributeError), or _C_API is not a capsule of the name QIREX_FACTORY_CAPSULE_NAME
 * (ValueError). An exception that is no Exception (KeyboardInterrupt, SystemExit) passes
 * unchanged. When the table is there but does not fit, the ImportError says why: another major
 * version, a minor version older than this extension was built against, or a table shorter than
 * that version's (QIREX_FACTORY_TABLE_SIZE). */
static inline const QirexFactoryAPI *QirexFactory_Import(void) {
    /* A variable, not the macro: with a minor of 0 the comparison below is never true, and
     * compilers say so. */
    const uint32_t wanted_minor = (uint32_t)QIREX_FACTORY_ABI_MINOR;
    const size_t wanted_size = QIREX_FACTORY_TABLE_SIZE(wanted_minor);
    /* The capsule is the attribute after the last dot of its name, in the module before it. Not
     * PyCapsule_Import, which replaces the error of a failed import with one of its own. */
    const char *const capsule_name = QIREX_FACTORY_CAPSULE_NAME;
    const char *const dot = strrchr(capsule_name, '.');
    const QirexFactoryAPI *api = NULL;
    PyObject *module_name = PyUnicode_FromStringAndSize(
        capsule_name, dot != NULL ? (Py_ssize_t)(dot - capsule_name) : 0);
    if (module_name != NULL) {
        PyObject *module = PyImport_Import(module_name);
        Py_DECREF(module_name);
        if (module != NULL) {
            PyObject *capsule =
                PyObject_GetAttrString(module, dot != NULL ? dot + 1 : capsule_name);
            Py_DECREF(module);
            if (capsule != NULL) {
                /* ValueError for anything but a capsule of this name. The table lives on: it is
                 * static in qirex_factory, which is never unloaded. */
                api = (const QirexFactoryAPI *)PyCapsule_GetPointer(capsule, capsule_name);
                Py_DECREF(capsule);
            }
        }
    }
    if (api == NULL) {
        /* raise ImportError(...) from the pending exception, unless that is no Exception. */
        PyObject *cause = NULL;
        PyObject *error = NULL;
#if PY_VERSION_HEX < 0x030C0000 || defined(PYPY_VERSION)
        PyObject *type = NULL;
        PyObject *traceback = NULL;
#endif
        if (PyErr_Occurred() != NULL && !PyErr_ExceptionMatches(PyExc_Exception)) return NULL;
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
        cause = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type, &cause, &traceback);
        PyErr_NormalizeException(&type, &cause, &traceback);
        if (cause != NULL && traceback != NULL) PyException_SetTraceback(cause, traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
#endif
        PyErr_SetString(PyExc_ImportError, "qirex_factory C API could not be imported from "
                                           QIREX_FACTORY_CAPSULE_NAME);
        if (cause == NULL) return NULL;
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
        error = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type, &error, &traceback);
        PyErr_NormalizeException(&type, &error, &traceback);
#endif
        if (error != NULL) {
            Py_INCREF(cause);
            PyException_SetContext(error, cause); /* each of the two steals a reference */
            PyException_SetCause(error, cause);
        } else {
            Py_DECREF(cause);
        }
#if PY_VERSION_HEX >= 0x030C0000 && !defined(PYPY_VERSION)
        PyErr_SetRaisedException(error);
#else
        PyErr_Restore(type, error, traceback);
#endif
        return NULL;
    }
    if (api->major != (uint32_t)QIREX_FACTORY_ABI_MAJOR) {
        PyErr_Format(PyExc_ImportError,
                     "qirex_factory C API is version %u.%u, but this extension was built for "
                     "major version %u: rebuild it against the installed qirex",
                     (unsigned)api->major, (unsigned)api->minor,
                     (unsigned)QIREX_FACTORY_ABI_MAJOR);
        return NULL;
    }
    if (api->minor < wanted_minor) {
        PyErr_Format(PyExc_ImportError,
                     "qirex_factory C API is version %u.%u, older than the %u.%u this extension "
                     "was built against: upgrade qirex",
                     (unsigned)api->major, (unsigned)api->minor, (unsigned)QIREX_FACTORY_ABI_MAJOR,
                     (unsigned)QIREX_FACTORY_ABI_MINOR);
        return NULL;
    }
    if (api->size < wanted_size) {
        PyErr_Format(PyExc_ImportError,
                     "qirex_factory C API table holds %zu bytes, fewer than the %zu of version "
                     "%u.%u: the installed qirex is damaged",
                     api->size, wanted_size, (unsigned)QIREX_FACTORY_ABI_MAJOR,
                     (unsigned)QIREX_FACTORY_ABI_MINOR);
        return NULL;
    }
    return api;
}

/* 1.1. The capsule of a record source, for qirex_factory.read(): `api->new_source(source)` once
 * the table is known to have that entry. An extension built for 1.0 (QIREX_FACTORY_ABI_MINOR
 * overridden to 0) may run with a 1.0 table, which has none: then RuntimeError says so, and
 * release has been called, as new_source would have. */
static inline PyObject *QirexFactory_NewSource(const QirexFactoryAPI *api,
                                               const QirexRecordSource *source) {
    if (api->minor < 1 || api->size < QIREX_FACTORY_TABLE_SIZE(1)) {
        if (source != NULL && source->release != NULL) source->release(source->state);
        PyErr_Format(PyExc_RuntimeError,
                     "qirex_factory C API is version %u.%u, which has no record sources (1.1): "
                     "upgrade qirex",
                     (unsigned)api->major, (unsigned)api->minor);
        return NULL;
    }
    return api->new_source(source);
}

#ifdef __cplusplus
}
#endif

#endif /* QIREX_FACTORY_H */
