// A consumer of qirex_factory.h written in C++17: an extension module that fills each record's
// struct from keyword arguments named as the record's fields, through one table per struct, and
// makes the record through the installed qirex_factory C API. Built by
// tests/consumers/cpp/CMakeLists.txt with g++ -std=c++17 under several names (CONSUMER_NAME); the
// variants that claim another ABI version or read another capsule override the header's macros.
//
// Keyword values as the tests pass them: a text is bytes (passed as they are), None (NULL, size
// 0), an int n (NULL, size n) or a tuple (data, size) of bytes or an address and any size; a time
// is a tuple (seconds, nanoseconds); every other field an int or a float, enumerations passed
// unchecked as int64_t.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <qirex_factory.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#ifndef CONSUMER_NAME
#define CONSUMER_NAME qirex_consumer_cpp
#endif
// The extra level lets CONSUMER_NAME expand before # or ## acts on it: CONSUMER_STR(CONSUMER_NAME)
// gives "qirex_consumer_cpp", where CONSUMER_STR2 alone would give "CONSUMER_NAME".
#define CONSUMER_STR2(x) #x
#define CONSUMER_STR(x) CONSUMER_STR2(x)
#define CONSUMER_INIT2(x) PyInit_##x
#define CONSUMER_INIT(x) CONSUMER_INIT2(x)

namespace {

// Set once by the init function before the module object exists, so the functions below use it
// without a null check.
const QirexFactoryAPI* api = nullptr;

// Selects both the conversion and the width of the store in fill(), so it must match the C type of
// the struct member.
enum class Kind { Int64, Int32, Double, Text, Time };

// One row of a struct's table: the keyword to look up, how to convert its value, and the byte
// offset to write it at.
struct Field {
    const char* name;
    Kind kind;
    std::size_t offset;
};

// Returns false with a Python exception set. The text points into the caller's bytes object
// without a copy, so it is valid only while the keyword dict keeps that object alive.
bool read_text(PyObject* value, QirexText& text) {
    if (value == Py_None) {
        text = {nullptr, 0};
        return true;
    }
    if (PyLong_Check(value)) {
        // A negative or too large int gives (size_t)-1, which is also a valid size, so only the
        // error indicator tells failure apart.
        text = {nullptr, PyLong_AsSize_t(value)};
        return PyErr_Occurred() == nullptr;
    }
    if (PyTuple_Check(value)) {
        PyObject* data = nullptr;
        unsigned long long size = 0;
        // "K" does not check for overflow, so (b"ab", -1) passes with the largest 64-bit size.
        // `data` is borrowed from the tuple.
        if (!PyArg_ParseTuple(value, "OK", &data, &size)) return false;
        if (PyLong_Check(data)) {
            text.data = reinterpret_cast<const char*>(
                static_cast<std::uintptr_t>(PyLong_AsUnsignedLongLong(data)));
        } else {
            char* bytes = nullptr;
            Py_ssize_t ignored = 0;
            // The real length is dropped because the tuple's own size is used, but asking for it
            // makes the call accept bytes with embedded nulls.
            if (PyBytes_AsStringAndSize(data, &bytes, &ignored) < 0) return false;
            text.data = bytes;
        }
        text.size = static_cast<std::size_t>(size);
        // Catches a failed address conversion above, which leaves an exception but does not return
        // at once.
        return PyErr_Occurred() == nullptr;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(value, &data, &size) < 0) return false;
    text = {data, static_cast<std::size_t>(size)};
    return true;
}

bool read_time(PyObject* value, QirexTime& time) {
    // The type and length check must come first: the PyTuple_GET macros below check neither.
    if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
        PyErr_SetString(PyExc_TypeError, "a time is a tuple (seconds, nanoseconds)");
        return false;
    }
    const long long seconds = PyLong_AsLongLong(PyTuple_GET_ITEM(value, 0));
    const unsigned long nanoseconds = PyLong_AsUnsignedLong(PyTuple_GET_ITEM(value, 1));
    if (PyErr_Occurred() != nullptr) return false;
    time = {static_cast<int64_t>(seconds), static_cast<uint32_t>(nanoseconds)};
    return true;
}

// Fills the struct at `out` from the keyword dict: every field of the table must be there, and
// nothing else.
bool fill(const char* record, std::initializer_list<Field> fields, PyObject* kwargs, void* out) {
    // kwargs is null when the call has no keywords. Equal counts plus a successful lookup of each
    // name rule out extra keywords: with 7 given for 7 fields, a misspelt one passes here and is
    // reported below as a missing field.
    const Py_ssize_t given = kwargs == nullptr ? 0 : PyDict_Size(kwargs);
    if (given != static_cast<Py_ssize_t>(fields.size())) {
        PyErr_Format(PyExc_TypeError, "%s() takes its %zu fields by keyword, %zd given", record,
                     fields.size(), given);
        return false;
    }
    auto* base = static_cast<unsigned char*>(out);
    for (const Field& field : fields) {
        PyObject* value = PyDict_GetItemString(kwargs, field.name);  // borrowed
        if (value == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing field '%s'", record, field.name);
            return false;
        }
        // `base` is a byte pointer, so the offset from offsetof counts bytes.
        void* at = base + field.offset;
        switch (field.kind) {
            case Kind::Int64:
                *static_cast<int64_t*>(at) = PyLong_AsLongLong(value);
                break;
            case Kind::Int32:
                *static_cast<int32_t*>(at) = static_cast<int32_t>(PyLong_AsLong(value));
                break;
            case Kind::Double:
                *static_cast<double*>(at) = PyFloat_AsDouble(value);
                break;
            case Kind::Text:
                if (!read_text(value, *static_cast<QirexText*>(at))) return false;
                break;
            case Kind::Time:
                if (!read_time(value, *static_cast<QirexTime*>(at))) return false;
                break;
        }
        // The numeric conversions return -1 on failure, which is also a legal value, so the
        // indicator is checked after each field, before the next conversion runs.
        if (PyErr_Occurred() != nullptr) return false;
    }
    return true;
}

// The member's name is also its keyword: QX_FIELD(QirexPair, code, Text) becomes Field{"code",
// Kind::Text, offsetof(QirexPair, code)}. A member called `kind` works too, since substituted
// arguments are not replaced again.
#define QX_FIELD(type, name, kind)              \
    Field {                                     \
#name, Kind::kind, offsetof(type, name) \
    }

// The pattern of the four record functions: fill a zeroed struct from the keywords, then hand its
// address to the table. When fill() fails its exception is already set, so returning null is
// enough.
PyObject* make_pair(PyObject*, PyObject*, PyObject* kwargs) {
    QirexPair f{};
    if (!fill("pair",
              {QX_FIELD(QirexPair, kind, Int64), QX_FIELD(QirexPair, code, Text),
               QX_FIELD(QirexPair, base, Text), QX_FIELD(QirexPair, quote, Text),
               QX_FIELD(QirexPair, min_volume, Double), QX_FIELD(QirexPair, min_price, Double),
               QX_FIELD(QirexPair, min_amount, Double)},
              kwargs, &f))
        return nullptr;
    return api->new_pair(&f);
}

PyObject* make_candle(PyObject*, PyObject*, PyObject* kwargs) {
    QirexCandle f{};
    if (!fill("candle",
              {QX_FIELD(QirexCandle, kind, Int64), QX_FIELD(QirexCandle, code, Text),
               QX_FIELD(QirexCandle, interval, Int64), QX_FIELD(QirexCandle, open_time, Time),
               QX_FIELD(QirexCandle, close_time, Time), QX_FIELD(QirexCandle, open, Double),
               QX_FIELD(QirexCandle, high, Double), QX_FIELD(QirexCandle, low, Double),
               QX_FIELD(QirexCandle, close, Double), QX_FIELD(QirexCandle, volume, Double),
               QX_FIELD(QirexCandle, amount, Double), QX_FIELD(QirexCandle, trades, Int64)},
              kwargs, &f))
        return nullptr;
    return api->new_candle(&f);
}

// The table's order decides which missing or bad field is reported first; the order of the
// caller's keywords does not matter.
PyObject* make_order(PyObject*, PyObject*, PyObject* kwargs) {
    QirexOrder f{};
    if (!fill("order",
              {QX_FIELD(QirexOrder, id, Text), QX_FIELD(QirexOrder, kind, Int64),
               QX_FIELD(QirexOrder, type, Int64), QX_FIELD(QirexOrder, side, Int64),
               QX_FIELD(QirexOrder, code, Text), QX_FIELD(QirexOrder, status, Int64),
               QX_FIELD(QirexOrder, volume, Double), QX_FIELD(QirexOrder, price, Double),
               QX_FIELD(QirexOrder, filled_volume, Double),
               QX_FIELD(QirexOrder, filled_price, Double), QX_FIELD(QirexOrder, fee, Double),
               QX_FIELD(QirexOrder, create_time, Time)},
              kwargs, &f))
        return nullptr;
    return api->new_order(&f);
}

// `leverage` is the one Int32 field in these tables; an Int64 row would write eight bytes into a
// four-byte member.
PyObject* make_position(PyObject*, PyObject*, PyObject* kwargs) {
    QirexPosition f{};
    if (!fill("position",
              {QX_FIELD(QirexPosition, kind, Int64), QX_FIELD(QirexPosition, code, Text),
               QX_FIELD(QirexPosition, side, Int64), QX_FIELD(QirexPosition, volume, Double),
               QX_FIELD(QirexPosition, price, Double), QX_FIELD(QirexPosition, leverage, Int32)},
              kwargs, &f))
        return nullptr;
    return api->new_position(&f);
}

// Takes positional arguments, unlike the records. Parsing checks only that the numbers fit int and
// long long; whether they name a real enumeration or member is left to the table.
PyObject* make_enum(PyObject*, PyObject* args) {
    int enum_class = 0;
    long long value = 0;
    if (!PyArg_ParseTuple(args, "iL:enum", &enum_class, &value)) return nullptr;
    return api->new_enum(enum_class, static_cast<int64_t>(value));
}

// The casts matter because Py_BuildValue is variadic: "I" reads an unsigned int and "n" a
// Py_ssize_t, whatever type was declared.
PyObject* abi(PyObject*, PyObject*) {
    return Py_BuildValue("{s:(IIn),s:(IIn)}", "table", static_cast<unsigned>(api->major),
                         static_cast<unsigned>(api->minor), static_cast<Py_ssize_t>(api->size),
                         "built", static_cast<unsigned>(QIREX_FACTORY_ABI_MAJOR),
                         static_cast<unsigned>(QIREX_FACTORY_ABI_MINOR),
                         static_cast<Py_ssize_t>(sizeof(QirexFactoryAPI)));
}

// Converts a three-argument function to the type PyMethodDef stores. Going through void (*)()
// avoids the compiler's warning about incompatible function casts; METH_KEYWORDS in the table
// makes the interpreter call it with three arguments again.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
PyCFunction keywords() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef methods[] = {
    {"pair", keywords<make_pair>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"candle", keywords<make_candle>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"order", keywords<make_order>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"position", keywords<make_position>(), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"enum", make_enum, METH_VARARGS, nullptr},
    {"abi", abi, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, here `api`.
PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    CONSUMER_STR(CONSUMER_NAME),
    nullptr,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// The import comes first, so a failed one returns null before any module exists and there is
// nothing to release.
PyMODINIT_FUNC CONSUMER_INIT(CONSUMER_NAME)() {
    api = QirexFactory_Import();
    if (api == nullptr) return nullptr;
    return PyModule_Create(&module);
}
