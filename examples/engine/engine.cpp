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
//
// Or the engine hands its records over as a record source, which Python reads in batches with
// qirex_factory.read, no Python object crossing per record (the header's QirexRecordSource):
//
//     source = qirex_example_engine.replay_source("candles.csv", "BTCUSDT")
//     for candle in qirex_factory.read(source):
//         strategy.on_candle(candle)
//
// replay_source(path, code) hands over the bars that replay would, reading the file as Python
// pulls them (a row it can't read fails the source: RuntimeError naming the line);
// candle_source(code, n) the n candles of make_candles; order_source(code, n) n orders of a
// made-up series (write_series_order below, the same as the Rust engine's).
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <qirex_factory.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The bar as the fields of a qirex.Candle of `code`.
QirexCandle bar_candle(const HourlyBar& bar, std::string_view code) {
    const int64_t open_seconds = bar.hour * (kHourMs / 1000);
    QirexCandle fields{};
    fields.kind = QIREX_TRADE_KIND_SPOT;
    fields.code = {code.data(), code.size()};
    fields.interval = QIREX_CANDLE_INTERVAL_HOUR1;
    fields.open_time = {open_seconds, 0};
    fields.close_time = {open_seconds + 3599, 999'000'000};  // the last millisecond of the hour
    fields.open = bar.open;
    fields.high = bar.high;
    fields.low = bar.low;
    fields.close = bar.close;
    fields.volume = bar.volume;
    fields.amount = bar.amount;
    fields.trades = 0;  // the sample carries no trade counts
    return fields;
}

// Makes the bar's Candle and hands it to the callback; false with a Python exception set.
bool hand_over(const HourlyBar& bar, std::string_view code, PyObject* on_candle) {
    return make_and_hand(bar_candle(bar, code), on_candle);
}

// Writes candle i of the made-up hourly series of make_candles, from 2024-01-01T00:00:00Z on, into
// `c`, every field: in place, so that a source writes straight into qirex's buffer.
void write_series_candle(QirexCandle& c, std::string_view code, int64_t i) {
    constexpr int64_t kStart = 1'704'067'200;  // 2024-01-01T00:00:00Z

    c.kind = QIREX_TRADE_KIND_SPOT;
    c.code = {code.data(), code.size()};
    c.interval = QIREX_CANDLE_INTERVAL_HOUR1;
    c.open_time = {kStart + 3600 * i, 0};
    c.close_time = {kStart + 3600 * i + 3599, 999'000'000};
    c.open = 40'000.0 + static_cast<double>(i % 1000) * 0.5;
    c.high = c.open + 12.5;
    c.low = c.open - 7.25;
    c.close = c.open + 3.0;
    c.volume = 1.0 + static_cast<double>(i % 7);
    c.amount = c.volume * c.close;
    c.trades = i;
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
    QirexCandle candle{};
    for (int64_t i = 0; i < n; ++i) {
        write_series_candle(candle, code, i);
        if (!make_and_hand(candle, callback)) return nullptr;
        ++made;
    }
    return PyLong_FromLong(made);
}

// ---- Record sources: the engine fills qirex's buffer, Python pulls. Nothing below touches a
// Python object except the functions that make the sources.

// The room for one order id: "order-" and up to 19 digits.
constexpr std::size_t kIdSize = 25;

// Writes order i of a made-up series, from 2024-01-01T00:00:00Z on, one a minute, into `o`; its
// id into `id_buffer` (room for kIdSize bytes), which must outlive the order's use.
void write_series_order(QirexOrder& o, std::string_view code, int64_t i, char* id_buffer) {
    constexpr int64_t kStart = 1'704'067'200;  // 2024-01-01T00:00:00Z
    constexpr std::string_view kPrefix = "order-";
    std::copy(kPrefix.begin(), kPrefix.end(), id_buffer);
    const char* end = std::to_chars(id_buffer + kPrefix.size(), id_buffer + kIdSize, i).ptr;
    o.id = {id_buffer, static_cast<size_t>(end - id_buffer)};
    o.kind = i % 2;        // TradeKind
    o.type = (i / 2) % 2;  // TradeType
    o.side = (i / 4) % 2;  // TradeSide
    o.code = {code.data(), code.size()};
    o.status = i % 6;  // OrderStatus
    o.volume = 1.0 + static_cast<double>(i % 5) * 0.25;
    o.price = 40'000.0 + static_cast<double>(i % 1000) * 0.5;
    o.filled_volume = o.volume / 2;
    o.filled_price = o.price - 1.5;
    o.fee = o.filled_volume * o.filled_price * 0.001;
    o.create_time = {kStart + 60 * i, static_cast<uint32_t>(i % 1000) * 1'000'000};
}

// The made-up series, n records of them.
struct SeriesState {
    SeriesState(std::string code_, int64_t n_) : code(std::move(code_)), n(n_) {}
    std::string code;
    int64_t n;
    int64_t next = 0;
    std::vector<char> ids;  // the order ids of the last batch: the engine's until the next fill
};

// Writes up to `capacity` candles of the series into qirex's buffer, without the GIL.
int64_t fill_candles(void* state, void* records, int64_t capacity, QirexText* /*error*/) {
    auto* series = static_cast<SeriesState*>(state);
    auto* out = static_cast<QirexCandle*>(records);
    const int64_t count = std::min(capacity, series->n - series->next);
    for (int64_t k = 0; k < count; ++k) write_series_candle(out[k], series->code, series->next + k);
    series->next += count;
    return count;  // 0 once all n are handed over: the end
}

void release_series(void* state) {
    delete static_cast<SeriesState*>(state);
}

// The capsule of a source of `kind` whose fill is `fill`, over the series of the arguments (code,
// n), parsed with `format`.
PyObject* series_source(PyObject* args, const char* format, int64_t kind,
                        int64_t (*fill)(void*, void*, int64_t, QirexText*)) {
    const char* code = nullptr;
    Py_ssize_t code_size = 0;
    Py_ssize_t n = 0;
    if (!PyArg_ParseTuple(args, format, &code, &code_size, &n)) return nullptr;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "n must not be negative");
        return nullptr;
    }
    auto* series = new (std::nothrow) SeriesState(std::string(code, code_size), n);
    if (series == nullptr) return PyErr_NoMemory();
    const QirexRecordSource source = {kind, series, fill, release_series};
    return QirexFactory_NewSource(qirex_api, &source);  // releases the state if it fails
}

// candle_source(code, n): the capsule of a source of the n candles of make_candles.
PyObject* candle_source(PyObject*, PyObject* args) {
    return series_source(args, "s#n:candle_source", QIREX_RECORD_CANDLE, fill_candles);
}

int64_t fill_orders(void* state, void* records, int64_t capacity, QirexText* /*error*/) {
    auto* series = static_cast<SeriesState*>(state);
    auto* out = static_cast<QirexOrder*>(records);
    const int64_t count = std::min(capacity, series->n - series->next);
    // The ids of the previous batch are Python's copies by now: their room is reused.
    series->ids.resize(static_cast<size_t>(count) * kIdSize);
    for (int64_t k = 0; k < count; ++k) {
        write_series_order(out[k], series->code, series->next + k, &series->ids[k * kIdSize]);
    }
    series->next += count;
    return count;
}

// order_source(code, n): the capsule of a source of n orders of write_series_order.
PyObject* order_source(PyObject*, PyObject* args) {
    return series_source(args, "s#n:order_source", QIREX_RECORD_ORDER, fill_orders);
}

// The file of replay_source, read as Python pulls its bars.
struct ReplayState {
    ReplayState(std::string path_, std::string code_, std::string text_)
        : path(std::move(path_)), code(std::move(code_)), text(std::move(text_)) {}
    std::string path, code, text;
    size_t at = 0;        // where the next line begins
    long number = 1;      // the line that ends at `at`
    HourlyBar bar;        // the bar being filled
    std::string message;  // the last failure's: the engine's until the next fill
};

// Bars complete when a row of the next hour comes, and the last one at the end of the file.
int64_t fill_bars(void* state, void* records, int64_t capacity, QirexText* error) {
    auto* replay = static_cast<ReplayState*>(state);
    auto* out = static_cast<QirexCandle*>(records);
    int64_t count = 0;
    while (count < capacity && replay->at < replay->text.size()) {
        const size_t end = std::min(replay->text.find('\n', replay->at), replay->text.size());
        const std::string_view line(replay->text.data() + replay->at, end - replay->at);
        replay->at = end + 1;
        ++replay->number;
        if (line.empty()) continue;
        Row row{};
        if (!parse_row(line, row)) {
            replay->message = replay->path + ", line " + std::to_string(replay->number) +
                              ": not a candle: " + std::string(line);
            *error = {replay->message.data(), replay->message.size()};
            return QIREX_FILL_FAILED;
        }
        const int64_t hour = floor_div(row.open_ms, kHourMs);
        if (replay->bar.rows > 0 && hour != replay->bar.hour) {
            out[count++] = bar_candle(replay->bar, replay->code);
            replay->bar = HourlyBar{};
        }
        replay->bar.hour = hour;
        replay->bar.add(row);
    }
    if (count < capacity && replay->at >= replay->text.size() && replay->bar.rows > 0) {
        out[count++] = bar_candle(replay->bar, replay->code);
        replay->bar = HourlyBar{};
    }
    return count;
}

void release_replay(void* state) {
    delete static_cast<ReplayState*>(state);
}

// replay_source(path, code): the capsule of a source of the bars replay would hand over.
PyObject* replay_source(PyObject*, PyObject* args) {
    const char* path = nullptr;
    const char* code = nullptr;
    Py_ssize_t code_size = 0;
    if (!PyArg_ParseTuple(args, "ss#:replay_source", &path, &code, &code_size)) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto* replay =
        new (std::nothrow) ReplayState(path, std::string(code, code_size), std::move(text));
    if (replay == nullptr) return PyErr_NoMemory();
    replay->at = std::min(replay->text.find('\n'), replay->text.size()) + 1;  // past the header
    const QirexRecordSource source = {QIREX_RECORD_CANDLE, replay, fill_bars, release_replay};
    return QirexFactory_NewSource(qirex_api, &source);
}

PyMethodDef methods[] = {
    {"replay", replay, METH_VARARGS,
     "replay(path, code, on_candle) -> int\n\nHands the file's candles, folded into hourly bars, "
     "to on_candle as qirex.Candle records."},
    {"make_candles", make_candles, METH_VARARGS,
     "make_candles(code, n, on_candle=None) -> int\n\nMakes n qirex.Candle records of a made-up "
     "hourly series in one native loop, each dropped at once or first handed to on_candle."},
    {"replay_source", replay_source, METH_VARARGS,
     "replay_source(path, code) -> record source\n\nThe file's candles, folded into hourly bars, "
     "as a source of qirex.Candle records for qirex_factory.read."},
    {"candle_source", candle_source, METH_VARARGS,
     "candle_source(code, n) -> record source\n\nThe n candles of make_candles as a source of "
     "qirex.Candle records for qirex_factory.read."},
    {"order_source", order_source, METH_VARARGS,
     "order_source(code, n) -> record source\n\nn orders of a made-up series as a source of "
     "qirex.Order records for qirex_factory.read."},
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
