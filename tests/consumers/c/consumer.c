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
 *   enums: an int, passed unchecked as int64_t. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <qirex_factory.h>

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

static PyObject *make_pair(PyObject *self, PyObject *args) {
    (void)self;
    QirexPair f;
    long long kind;
    if (!PyArg_ParseTuple(args, "LO&O&O&ddd:pair", &kind, to_text, &f.code, to_text, &f.base,
                          to_text, &f.quote, &f.min_volume, &f.min_price, &f.min_amount))
        return NULL;
    f.kind = (int64_t)kind;
    return qirex_api->new_pair(&f);
}

static PyObject *make_candle(PyObject *self, PyObject *args) {
    (void)self;
    QirexCandle f;
    long long kind, interval, trades;
    if (!PyArg_ParseTuple(args, "LO&LO&O&ddddddL:candle", &kind, to_text, &f.code, &interval,
                          to_time, &f.open_time, to_time, &f.close_time, &f.open, &f.high, &f.low,
                          &f.close, &f.volume, &f.amount, &trades))
        return NULL;
    f.kind = (int64_t)kind;
    f.interval = (int64_t)interval;
    f.trades = (int64_t)trades;
    return qirex_api->new_candle(&f);
}

static PyObject *make_order(PyObject *self, PyObject *args) {
    (void)self;
    QirexOrder f;
    long long kind, type, side, status;
    if (!PyArg_ParseTuple(args, "O&LLLO&LdddddO&:order", to_text, &f.id, &kind, &type, &side,
                          to_text, &f.code, &status, &f.volume, &f.price, &f.filled_volume,
                          &f.filled_price, &f.fee, to_time, &f.create_time))
        return NULL;
    f.kind = (int64_t)kind;
    f.type = (int64_t)type;
    f.side = (int64_t)side;
    f.status = (int64_t)status;
    return qirex_api->new_order(&f);
}

static PyObject *make_position(PyObject *self, PyObject *args) {
    (void)self;
    QirexPosition f;
    long long kind, side;
    int leverage;
    if (!PyArg_ParseTuple(args, "LO&Lddi:position", &kind, to_text, &f.code, &side, &f.volume,
                          &f.price, &leverage))
        return NULL;
    f.kind = (int64_t)kind;
    f.side = (int64_t)side;
    f.leverage = (int32_t)leverage;
    return qirex_api->new_position(&f);
}

static PyObject *make_enum(PyObject *self, PyObject *args) {
    (void)self;
    int enum_class;
    long long value;
    if (!PyArg_ParseTuple(args, "iL:enum", &enum_class, &value)) return NULL;
    return qirex_api->new_enum(enum_class, (int64_t)value);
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
