// qirex_example_engine: what a native back-test engine does with qirex. It reads a file of
// 30-minute candles (open_time in milliseconds, open, high, low, close, volume), folds them into
// hourly bars in C++, and hands each bar to a Python strategy as a qirex.Candle, made through the
// C API of the installed qirex_factory (qirex has no 30-minute interval: the engine resamples, as
// engines do).
//
//     import qirex_example_engine
//     bars = qirex_example_engine.replay("candles.csv", "BTCUSDT", strategy.on_candle)
//
// replay returns the number of bars handed over; it stops at the first exception the callback
// raises and passes it on. A row it can't read is a ValueError naming the line.
// make_candles(code, n, on_candle=None) makes n candles of a made-up hourly series in one native
// loop, each dropped at once or handed to on_candle: what bench/engines.py times against the same
// loop of the Rust engine (examples/rust_engine/).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <qirex_factory.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

const QirexFactoryAPI* qirex_api = nullptr;

constexpr int64_t kHourMs = 3'600'000;

// An owned reference, released on scope exit.
class Ref {
public:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }
    PyObject* get() const noexcept { return object_; }

private:
    PyObject* object_;
};

struct Row {
    int64_t open_ms;
    double open, high, low, close, volume;
};

// Reads "open_ms,open,high,low,close,volume"; false when the line is not one.
bool parse_row(std::string_view line, Row& row) {
    const char* at = line.data();
    const char* end = line.data() + line.size();
    auto field = [&](auto& out) {
        auto [next, error] = std::from_chars(at, end, out);
        if (error != std::errc{}) return false;
        at = next;
        if (at == end) return true;
        if (*at != ',') return false;
        ++at;
        return true;
    };
    return field(row.open_ms) && field(row.open) && field(row.high) && field(row.low) &&
           field(row.close) && field(row.volume) && at == end;
}

// An hourly bar being filled from the rows of its hour.
struct HourlyBar {
    int64_t hour = 0;  // floor(open_ms / kHourMs)
    int rows = 0;
    double open = 0, high = 0, low = 0, close = 0, volume = 0, amount = 0;

    void add(const Row& r) {
        if (rows++ == 0) {
            open = r.open;
            high = r.high;
            low = r.low;
        }
        high = std::max(high, r.high);
        low = std::min(low, r.low);
        close = r.close;
        volume += r.volume;
        amount +=
            r.volume * (r.high + r.low + r.close) / 3;  // estimated: the sample has no turnover
    }
};

int64_t floor_div(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Makes the candle and hands it to on_candle (unless that is null); false with a Python exception
// set.
bool make_and_hand(const QirexCandle& fields, PyObject* on_candle) {
    Ref candle(qirex_api->new_candle(&fields));
    if (candle.get() == nullptr) return false;
    if (on_candle == nullptr) return true;
    // One positional argument: vectorcall, without the varargs walk and the argument tuple of
    // PyObject_CallFunctionObjArgs, which on PyPy doubled what handing a candle over cost.
    Ref result(PyObject_CallOneArg(on_candle, candle.get()));
    return result.get() != nullptr;
}

// Makes the bar's Candle and hands it to the callback; false with a Python exception set.
bool hand_over(const HourlyBar& bar, std::string_view code, PyObject* on_candle) {
    const int64_t open_seconds = bar.hour * (kHourMs / 1000);
    QirexCandle fields{};
    fields.kind = 0;  // TradeKind.Spot
    fields.code = {code.data(), code.size()};
    fields.interval = 3;  // CandleInterval.Hour1
    fields.open_time = {open_seconds, 0};
    fields.close_time = {open_seconds + 3599, 999'000'000};  // the last millisecond of the hour
    fields.open = bar.open;
    fields.high = bar.high;
    fields.low = bar.low;
    fields.close = bar.close;
    fields.volume = bar.volume;
    fields.amount = bar.amount;
    fields.trades = 0;  // the sample carries no trade counts
    return make_and_hand(fields, on_candle);
}

// Candle i of the made-up hourly series of make_candles, from 2024-01-01T00:00:00Z on.
QirexCandle series_candle(std::string_view code, int64_t i) {
    constexpr int64_t kStart = 1'704'067'200;  // 2024-01-01T00:00:00Z
    QirexCandle c{};
    c.kind = 0;  // TradeKind.Spot
    c.code = {code.data(), code.size()};
    c.interval = 3;  // CandleInterval.Hour1
    c.open_time = {kStart + 3600 * i, 0};
    c.close_time = {kStart + 3600 * i + 3599, 999'000'000};
    c.open = 40'000.0 + static_cast<double>(i % 1000) * 0.5;
    c.high = c.open + 12.5;
    c.low = c.open - 7.25;
    c.close = c.open + 3.0;
    c.volume = 1.0 + static_cast<double>(i % 7);
    c.amount = c.volume * c.close;
    c.trades = i;
    return c;
}

PyObject* replay(PyObject*, PyObject* args) {
    const char* path = nullptr;
    const char* code_data = nullptr;
    Py_ssize_t code_size = 0;
    PyObject* on_candle = nullptr;
    if (!PyArg_ParseTuple(args, "ss#O:replay", &path, &code_data, &code_size, &on_candle))
        return nullptr;
    const std::string code(code_data, static_cast<size_t>(code_size));
    std::ifstream in(path);
    if (!in) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);

    std::string line;
    std::getline(in, line);  // the header
    HourlyBar bar;
    long handed = 0;
    for (long number = 2; std::getline(in, line); ++number) {
        if (line.empty()) continue;
        Row row{};
        if (!parse_row(line, row)) {
            PyErr_Format(PyExc_ValueError, "%s, line %ld: not a candle: %s", path, number,
                         line.c_str());
            return nullptr;
        }
        const int64_t hour = floor_div(row.open_ms, kHourMs);
        if (bar.rows > 0 && hour != bar.hour) {
            if (!hand_over(bar, code, on_candle)) return nullptr;
            ++handed;
            bar = HourlyBar{};
        }
        bar.hour = hour;
        bar.add(row);
    }
    if (bar.rows > 0) {
        if (!hand_over(bar, code, on_candle)) return nullptr;
        ++handed;
    }
    return PyLong_FromLong(handed);
}

PyObject* make_candles(PyObject*, PyObject* args) {
    PyObject* code_text = nullptr;
    Py_ssize_t n = 0;
    PyObject* on_candle = Py_None;
    if (!PyArg_ParseTuple(args, "Un|O:make_candles", &code_text, &n, &on_candle)) return nullptr;
    Py_ssize_t code_size = 0;
    const char* code_data = PyUnicode_AsUTF8AndSize(code_text, &code_size);
    if (code_data == nullptr) return nullptr;
    const std::string_view code(code_data, static_cast<size_t>(code_size));
    PyObject* const callback = on_candle == Py_None ? nullptr : on_candle;
    long made = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (!make_and_hand(series_candle(code, i), callback)) return nullptr;
        ++made;
    }
    return PyLong_FromLong(made);
}

PyMethodDef methods[] = {
    {"replay", replay, METH_VARARGS,
     "replay(path, code, on_candle) -> int\n\nHands the file's candles, folded into hourly bars, "
     "to on_candle as qirex.Candle records."},
    {"make_candles", make_candles, METH_VARARGS,
     "make_candles(code, n, on_candle=None) -> int\n\nMakes n qirex.Candle records of a made-up "
     "hourly series in one native loop, each dropped at once or first handed to on_candle."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "qirex_example_engine",
    nullptr,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_qirex_example_engine() {
    qirex_api = QirexFactory_Import();
    if (qirex_api == nullptr) return nullptr;
    return PyModule_Create(&module);
}
