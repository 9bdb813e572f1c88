// _qirex_records_bench: what it costs an engine to hand data to Python, counted under callgrind.
// Built by bench/records/CMakeLists.txt against the installed qirex_factory.h, for each venv's
// interpreter, and run by bench/records.py; never part of the wheel.
//
// Each loop makes `n` records from the same C inputs (an order or a candle, its texts as UTF-8,
// its numbers, its times as seconds and nanoseconds) and either drops each at once or hands it
// to a Python callback first. "qirex" makes a qirex record through the C API; "structseq" is
// what an engine pays without it: a PyStructSequence (the C-level named tuple) with the same
// fields filled from the same inputs inside the loop, strs decoded from the UTF-8, floats, ints,
// and datetimes built through the datetime C API (the seconds turned into a civil date first).
// With callgrind present, only the loop is instrumented.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>
#include <qirex_factory.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define RECORDS_INSTRUMENT(on)               \
    do {                                     \
        if (on) {                            \
            CALLGRIND_ZERO_STATS;            \
            CALLGRIND_START_INSTRUMENTATION; \
        } else {                             \
            CALLGRIND_STOP_INSTRUMENTATION;  \
        }                                    \
    } while (0)
#else
#define RECORDS_INSTRUMENT(on) ((void)(on))
#endif

namespace {

const QirexFactoryAPI* qirex_api = nullptr;
PyTypeObject* order_tuple = nullptr;
PyTypeObject* candle_tuple = nullptr;

// The inputs of record i, as an engine holds them.
struct Inputs {
    char id[16];
    int id_size;
    int64_t i;
};

constexpr char kCode[] = "BTC-USDT-SWAP";
constexpr int64_t kStart = 1'714'566'615;  // 2024-05-01T12:30:15Z

QirexOrder order_of(const Inputs& in) {
    const int64_t i = in.i;
    QirexOrder o{};
    o.id = {in.id, static_cast<size_t>(in.id_size)};
    o.kind = i & 1;
    o.type = (i >> 1) & 1;
    o.side = (i >> 2) & 1;
    o.code = {kCode, sizeof kCode - 1};
    o.status = i % 6;
    o.volume = 3.0 + static_cast<double>(i % 100);
    o.price = 64000.5 + static_cast<double>(i % 1000);
    o.filled_volume = 1.0;
    o.filled_price = 63999.75;
    o.fee = 0.02;
    o.create_time = {kStart + i, static_cast<uint32_t>((i * 7919) % 1'000'000'000)};
    return o;
}

QirexCandle candle_of(const Inputs& in) {
    const int64_t i = in.i;
    QirexCandle c{};
    c.kind = i & 1;
    c.code = {kCode, sizeof kCode - 1};
    c.interval = i % 5;
    c.open_time = {kStart + 60 * i, 0};
    c.close_time = {kStart + 60 * i + 59, 999'000'000};
    c.open = 64000.5 + static_cast<double>(i % 1000);
    c.high = c.open + 12.5;
    c.low = c.open - 7.25;
    c.close = c.open + 3.0;
    c.volume = 12.75;
    c.amount = c.volume * c.close;
    c.trades = 100 + i;
    return c;
}

// days since 1970-01-01 -> civil date (Howard Hinnant's civil_from_days).
void civil(int64_t days, int& y, int& m, int& d) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;                                    // [0, 146096]
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

PyObject* datetime_of(QirexTime t) {
    int64_t days = t.seconds / 86400;
    int64_t second = t.seconds % 86400;
    if (second < 0) {
        second += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    civil(days, y, m, d);
    return PyDateTimeAPI->DateTime_FromDateAndTime(
        y, m, d, static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
        static_cast<int>(second % 60), static_cast<int>(t.nanoseconds % 1'000'000'000 / 1000),
        PyDateTimeAPI->TimeZone_UTC, PyDateTimeAPI->DateTimeType);
}

PyObject* text_of(QirexText t) {
    return PyUnicode_DecodeUTF8(t.data, static_cast<Py_ssize_t>(t.size), nullptr);
}

// Sets the fields of the tuple from the items; false (the tuple released) when one is NULL.
bool fill(PyObject*& tuple, std::initializer_list<PyObject*> items) {
    Py_ssize_t k = 0;
    bool ok = true;
    for (PyObject* item : items) {
        if (item == nullptr) ok = false;
        PyStructSequence_SetItem(tuple, k++, item);  // steals; a NULL slot is freed as empty
    }
    if (!ok) Py_CLEAR(tuple);
    return ok;
}

PyObject* structseq_order(const QirexOrder& o) {
    PyObject* t = PyStructSequence_New(order_tuple);
    if (t == nullptr) return nullptr;
    fill(t, {text_of(o.id), PyLong_FromLongLong(o.kind), PyLong_FromLongLong(o.type),
             PyLong_FromLongLong(o.side), text_of(o.code), PyLong_FromLongLong(o.status),
             PyFloat_FromDouble(o.volume), PyFloat_FromDouble(o.price),
             PyFloat_FromDouble(o.filled_volume), PyFloat_FromDouble(o.filled_price),
             PyFloat_FromDouble(o.fee), datetime_of(o.create_time)});
    return t;
}

PyObject* structseq_candle(const QirexCandle& c) {
    PyObject* t = PyStructSequence_New(candle_tuple);
    if (t == nullptr) return nullptr;
    fill(t, {PyLong_FromLongLong(c.kind), text_of(c.code), PyLong_FromLongLong(c.interval),
             datetime_of(c.open_time), datetime_of(c.close_time), PyFloat_FromDouble(c.open),
             PyFloat_FromDouble(c.high), PyFloat_FromDouble(c.low), PyFloat_FromDouble(c.close),
             PyFloat_FromDouble(c.volume), PyFloat_FromDouble(c.amount),
             PyLong_FromLongLong(c.trades)});
    return t;
}

using Maker = PyObject* (*)(const Inputs&);

PyObject* qirex_order(const Inputs& in) {
    const QirexOrder o = order_of(in);
    return qirex_api->new_order(&o);
}
PyObject* qirex_candle(const Inputs& in) {
    const QirexCandle c = candle_of(in);
    return qirex_api->new_candle(&c);
}
PyObject* tuple_order(const Inputs& in) {
    return structseq_order(order_of(in));
}
PyObject* tuple_candle(const Inputs& in) {
    return structseq_candle(candle_of(in));
}
PyObject* inputs_only(const Inputs&) {
    Py_RETURN_NONE;
}

struct Case {
    const char* name;
    Maker make;
};
constexpr Case kCases[] = {
    {"qirex_order", qirex_order},   {"structseq_order", tuple_order},
    {"qirex_candle", qirex_candle}, {"structseq_candle", tuple_candle},
    {"inputs_only", inputs_only},
};

// run(case, n, callback=None, instrument=False): makes n records, each dropped at once or first
// passed to callback; with instrument, only this loop is counted by callgrind.
PyObject* run(PyObject*, PyObject* args) {
    const char* name = nullptr;
    Py_ssize_t n = 0;
    PyObject* callback = Py_None;
    int instrument = 0;
    if (!PyArg_ParseTuple(args, "sn|Op:run", &name, &n, &callback, &instrument)) return nullptr;
    Maker make = nullptr;
    for (const Case& c : kCases)
        if (std::string_view(c.name) == name) make = c.make;
    if (make == nullptr) return PyErr_Format(PyExc_ValueError, "no case %s", name);
    const bool call = callback != Py_None;

    Inputs in{};
    if (instrument) RECORDS_INSTRUMENT(1);
    for (Py_ssize_t i = 0; i < n; ++i) {
        in.i = i;
        in.id_size = std::snprintf(in.id, sizeof in.id, "order-%06ld", static_cast<long>(i));
        PyObject* record = make(in);
        if (record == nullptr) break;
        if (call) {
            PyObject* result = PyObject_CallFunctionObjArgs(callback, record, nullptr);
            Py_DECREF(record);
            if (result == nullptr) break;
            Py_DECREF(result);
        } else {
            Py_DECREF(record);
        }
    }
    if (instrument) RECORDS_INSTRUMENT(0);
    if (PyErr_Occurred() != nullptr) return nullptr;
    Py_RETURN_NONE;
}

// One record of the case, for checking what it holds.
PyObject* sample(PyObject*, PyObject* args) {
    const char* name = nullptr;
    Py_ssize_t i = 0;
    if (!PyArg_ParseTuple(args, "sn:sample", &name, &i)) return nullptr;
    Inputs in{};
    in.i = i;
    in.id_size = std::snprintf(in.id, sizeof in.id, "order-%06ld", static_cast<long>(i));
    for (const Case& c : kCases)
        if (std::string_view(c.name) == name) return c.make(in);
    return PyErr_Format(PyExc_ValueError, "no case %s", name);
}

PyStructSequence_Field order_fields[] = {
    {"id", nullptr},           {"kind", nullptr},  {"type", nullptr},
    {"side", nullptr},         {"code", nullptr},  {"status", nullptr},
    {"volume", nullptr},       {"price", nullptr}, {"filled_volume", nullptr},
    {"filled_price", nullptr}, {"fee", nullptr},   {"create_time", nullptr},
    {nullptr, nullptr},
};
PyStructSequence_Field candle_fields[] = {
    {"kind", nullptr},       {"code", nullptr},   {"interval", nullptr}, {"open_time", nullptr},
    {"close_time", nullptr}, {"open", nullptr},   {"high", nullptr},     {"low", nullptr},
    {"close", nullptr},      {"volume", nullptr}, {"amount", nullptr},   {"trades", nullptr},
    {nullptr, nullptr},
};
PyStructSequence_Desc order_desc = {"_qirex_records_bench.OrderTuple", nullptr, order_fields, 12};
PyStructSequence_Desc candle_desc = {"_qirex_records_bench.CandleTuple", nullptr, candle_fields,
                                     12};

PyMethodDef methods[] = {
    {"run", run, METH_VARARGS, nullptr},
    {"sample", sample, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "_qirex_records_bench",
    nullptr,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__qirex_records_bench() {
    qirex_api = QirexFactory_Import();
    if (qirex_api == nullptr) return nullptr;
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) return nullptr;
    order_tuple = PyStructSequence_NewType(&order_desc);
    candle_tuple = PyStructSequence_NewType(&candle_desc);
    if (order_tuple == nullptr || candle_tuple == nullptr) return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (m == nullptr) return nullptr;
    if (PyModule_AddObject(m, "OrderTuple", reinterpret_cast<PyObject*>(order_tuple)) < 0 ||
        PyModule_AddObject(m, "CandleTuple", reinterpret_cast<PyObject*>(candle_tuple)) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
