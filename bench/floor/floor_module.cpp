// _qirex_floor: the benchmark's floor. Every function has the signature of its qirex namesake
// and does only the C-API work that signature cannot avoid: bind the fastcall argument, read the
// UTF-8 text, build the UTC datetime or read its seven fields, take or return the int, and for
// the enumeration the cheapest int() / repr() / == a C type can give (repr() making a new str,
// as it must), and a record whose field reads make their values in C. There is no parsing and no
// calendar work, so its results are stand-ins with the right shape (a UTC datetime, a str of the
// right length, an int), not answers: the benchmark checks their shape only.
//
// Built by bench/floor/CMakeLists.txt into the build tree, for the benchmark alone; never part
// of the wheel.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <datetime.h>
#include <structmember.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/packed_datetime.hpp"  // the one table of the packed layout, as qirex reads it

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define QIREX_FLOOR_CALLGRIND 1
#endif

namespace {

#ifdef PYPY_VERSION
constexpr bool kIsPyPy = true;
#else
constexpr bool kIsPyPy = false;
#endif

PyObject* g_utc = nullptr;           // datetime.timezone.utc
PyTypeObject* g_datetime = nullptr;  // datetime.datetime
PyObject* g_read_fields = nullptr;   // PyPy: the one-call field reader
PyObject* g_refusal = nullptr;       // the exception safe_float raises

// On PyPy each datetime accessor is an exported call of its own; one call of a JIT-compiled
// function, returning the seven fields packed in one int (qirex's layout), costs about half of
// the seven. It is the route qirex takes there, and the cheapest one found. Its source:
// "def read_fields(d):\n    return d.year << 47 | d.month << 43 | ...\n".
std::string field_reader_source() {
    constexpr const char* kNames[7] = {"year",   "month",  "day",        "hour",
                                       "minute", "second", "microsecond"};
    std::string source = "def read_fields(d):\n    return ";
    for (int i = 0; i < 7; ++i) {
        source += i == 0 ? "d." : " | d.";
        source += kNames[i];
        if (const unsigned shift = qirex::kPackedLayout[i].shift; shift != 0) {
            source += " << ";
            source += std::to_string(shift);
        }
    }
    source += "\n";
    return source;
}

struct Fields {
    int year, month, day, hour, minute, second, microsecond;
};

bool bind_one(const char* function, const char* parameter, PyObject* const* args, Py_ssize_t nargs,
              PyObject* kwnames, PyObject** out) {
    if (kwnames == nullptr && nargs == 1) [[likely]] {
        *out = args[0];
        return true;
    }
    if (kwnames != nullptr && nargs == 0 && PyTuple_GET_SIZE(kwnames) == 1 &&
        PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), parameter) == 0) {
        *out = args[0];
        return true;
    }
    PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument '%s'", function, parameter);
    return false;
}

// An exact datetime whose tzinfo is timezone.utc: what every fast path of the module accepts.
bool check_utc_datetime(PyObject* object) {
    if (Py_TYPE(object) != g_datetime) {
        PyErr_SetString(PyExc_TypeError, "expected a datetime.datetime");
        return false;
    }
    auto* d = reinterpret_cast<PyDateTime_DateTime*>(object);
    if (!d->hastzinfo || d->tzinfo != g_utc) {
        PyErr_SetString(PyExc_ValueError, "expected datetime.timezone.utc");
        return false;
    }
    return true;
}

bool read_fields(PyObject* object, Fields& f) {
    if constexpr (kIsPyPy) {
        PyObject* packed = PyObject_CallOneArg(g_read_fields, object);
        if (packed == nullptr) return false;
        const auto bits = static_cast<std::uint64_t>(PyLong_AsLong(packed));
        Py_DECREF(packed);
        const qirex::CivilDateTime u = qirex::unpack(bits);
        f = Fields{static_cast<int>(u.year),       static_cast<int>(u.month),
                   static_cast<int>(u.day),        static_cast<int>(u.hour),
                   static_cast<int>(u.minute),     static_cast<int>(u.second),
                   static_cast<int>(u.microsecond)};
    } else {
        f = Fields{PyDateTime_GET_YEAR(object),
                   PyDateTime_GET_MONTH(object),
                   PyDateTime_GET_DAY(object),
                   PyDateTime_DATE_GET_HOUR(object),
                   PyDateTime_DATE_GET_MINUTE(object),
                   PyDateTime_DATE_GET_SECOND(object),
                   PyDateTime_DATE_GET_MICROSECOND(object)};
    }
    return true;
}

PyObject* new_utc_datetime(const Fields& f) {
    return PyDateTimeAPI->DateTime_FromDateAndTimeAndFold(
        f.year, f.month, f.day, f.hour, f.minute, f.second, f.microsecond, g_utc, 0, g_datetime);
}

// An ASCII str of `size` bytes: on CPython the compact-ASCII constructor and a copy (the UTF-8
// decoder of PyUnicode_FromStringAndSize costs more); on PyPy the one call.
PyObject* new_ascii(const char* bytes, Py_ssize_t size) {
    if constexpr (kIsPyPy) {
        return PyUnicode_FromStringAndSize(bytes, size);
    } else {
        PyObject* text = PyUnicode_New(size, 127);
        if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), bytes, size);
        return text;
    }
}

// str_to_date(s): bind, read the UTF-8, build a UTC datetime. The fields come from the text's
// length and two of its bytes instead of from parsing it.
PyObject* str_to_date(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* s;
    if (!bind_one("str_to_date", "s", args, nargs, kwnames, &s)) return nullptr;
    if (!PyUnicode_Check(s)) {
        PyErr_SetString(PyExc_TypeError, "argument 's': expected a str");
        return nullptr;
    }
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(s, &size);
    if (text == nullptr) return nullptr;
    if (size < 20) {
        PyErr_SetString(PyExc_RuntimeError, "premature end of input");
        return nullptr;
    }
    return new_utc_datetime(Fields{2024, 1, 1 + (text[9] & 15), text[12] & 15,
                                   static_cast<int>(size), text[18] & 15, 0});
}

// date_to_str(d): bind, check the zone, read the seven fields, return a str as long as the
// module's (no fraction, or 3 or 6 digits) filled with a fixed text.
PyObject* date_to_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* d;
    if (!bind_one("date_to_str", "d", args, nargs, kwnames, &d)) return nullptr;
    if (!check_utc_datetime(d)) return nullptr;
    Fields f;
    if (!read_fields(d, f)) return nullptr;
    static constexpr char kText[] = "2024-01-02T03:04:05.123456+00:00";
    const Py_ssize_t size = f.microsecond == 0 ? 25 : f.microsecond % 1000 == 0 ? 29 : 32;
    return new_ascii(kText, size);
}

// ms_to_date(ts): bind, read the int, build a UTC datetime from its low digits.
PyObject* ms_to_date(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* ts;
    if (!bind_one("ms_to_date", "ts", args, nargs, kwnames, &ts)) return nullptr;
    // PyLong_AsLong (64 bits here): CPython's PyLong_AsLongLong converts any int of more than
    // one digit through a byte array, some 200 instructions more.
    const long ms = PyLong_AsLong(ts);
    if (ms == -1 && PyErr_Occurred() != nullptr) return nullptr;
    const auto low = static_cast<int>(ms & 0xffff);
    return new_utc_datetime(
        Fields{2024, 1, 1, low & 15, low >> 4 & 31, low >> 9 & 31, low % 1000 * 1000});
}

// truncate_to_day(date): bind, check the zone, read the fields, build the midnight datetime.
PyObject* truncate_to_day(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* d;
    if (!bind_one("truncate_to_day", "date", args, nargs, kwnames, &d)) return nullptr;
    if (!check_utc_datetime(d)) return nullptr;
    Fields f;
    if (!read_fields(d, f)) return nullptr;
    return new_utc_datetime(Fields{f.year, f.month, f.day, 0, 0, 0, 0});
}

timespec read_clock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// now_ms(): the clock, one division, a new int.
PyObject* now_ms(PyObject*, PyObject*) {
    const timespec now = read_clock();
    return PyLong_FromLongLong(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
}

// now_date(): the clock and a UTC datetime of the time of day (the date is fixed).
PyObject* now_date(PyObject*, PyObject*) {
    const timespec now = read_clock();
    const auto second = static_cast<int>(now.tv_sec % 86400);
    return new_utc_datetime(Fields{2024, 1, 1, second / 3600, second / 60 % 60, second % 60,
                                   static_cast<int>(now.tv_nsec / 1000)});
}

// safe_float(value, decimals): bind two arguments, convert both, refuse.
PyObject* safe_float(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const kNames[2] = {"value", "decimals"};
    PyObject* slots[2] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr};
    const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        for (int p = 0; p < 2; ++p) {
            if (PyUnicode_CompareWithASCIIString(name, kNames[p]) == 0) slots[p] = args[nargs + k];
        }
    }
    if (nargs > 2 || slots[0] == nullptr || slots[1] == nullptr) {
        PyErr_SetString(PyExc_TypeError, "safe_float() takes two arguments");
        return nullptr;
    }
    const double value = PyFloat_AsDouble(slots[0]);
    if (value == -1.0 && PyErr_Occurred() != nullptr) return nullptr;
    PyObject* index = PyNumber_Index(slots[1]);
    if (index == nullptr) return nullptr;
    const unsigned long decimals = PyLong_AsUnsignedLong(index);
    Py_DECREF(index);
    if (decimals == static_cast<unsigned long>(-1) && PyErr_Occurred() != nullptr) return nullptr;
    PyErr_SetString(g_refusal, "not yet implemented");
    return nullptr;
}

// A call that does nothing: the loop the instruction counts subtract.
PyObject* nothing(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
    Py_RETURN_NONE;
}

// instrument(on): under `valgrind --tool=callgrind --instr-atstart=no`, counts instructions
// from instrument(True) to instrument(False) only, so that the interpreter's start-up and the
// building of inputs run uninstrumented (fast) and uncounted. Does nothing elsewhere.
PyObject* instrument(PyObject*, PyObject* on) {
#ifdef QIREX_FLOOR_CALLGRIND
    if (PyObject_IsTrue(on)) {
        CALLGRIND_START_INSTRUMENTATION;
        CALLGRIND_ZERO_STATS;
    } else {
        CALLGRIND_STOP_INSTRUMENTATION;
    }
#else
    (void)on;
#endif
    Py_RETURN_NONE;
}

// The enumeration: a C type whose instances hold a value, with int() handing back the int made
// once per member, repr() a new str copied from a constant text (a new str is what repr() must
// give), and == against an int or a member.
struct EnumObject {
    PyObject_HEAD long value;
    PyObject* as_int;  // the member's int, made once
};

constexpr const char* kMemberNames[] = {"Created", "Submitted", "PartialFilled",
                                        "Filled",  "Canceled",  "Rejected"};
constexpr std::string_view kMemberTexts[] = {"OrderStatus.Created",       "OrderStatus.Submitted",
                                             "OrderStatus.PartialFilled", "OrderStatus.Filled",
                                             "OrderStatus.Canceled",      "OrderStatus.Rejected"};
constexpr int kMemberCount = 6;
PyTypeObject* g_enum_type = nullptr;
PyObject* g_member_ints[kMemberCount] = {};  // owned by the members

PyObject* enum_int(PyObject* self) {
    PyObject* value = reinterpret_cast<EnumObject*>(self)->as_int;
    Py_INCREF(value);
    return value;
}

PyObject* enum_repr(PyObject* self) {
    const std::string_view text = kMemberTexts[reinterpret_cast<EnumObject*>(self)->value];
    return new_ascii(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    long theirs;
    if (Py_TYPE(other) == g_enum_type) {
        theirs = reinterpret_cast<EnumObject*>(other)->value;
    } else if (PyLong_Check(other)) {
        theirs = PyLong_AsLong(other);
        if (theirs == -1 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            Py_RETURN_NOTIMPLEMENTED;
        }
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const bool equal = reinterpret_cast<EnumObject*>(self)->value == theirs;
    if (equal == (op == Py_EQ)) Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

// Instances made by a record's field read are freed; the members never are.
void enum_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<EnumObject*>(self)->as_int);
    PyObject_Free(self);
    Py_DECREF(type);
}

PyType_Slot kEnumSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&enum_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(&enum_repr)},
    {Py_nb_int, reinterpret_cast<void*>(&enum_int)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&enum_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

PyType_Spec kEnumSpec = {"_qirex_floor.OrderStatus", sizeof(EnumObject), 0, Py_TPFLAGS_DEFAULT,
                         kEnumSlots};

// Members live for the process.
bool add_enum(PyObject* module) {
    auto* type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kEnumSpec));
    if (type == nullptr) return false;
    g_enum_type = type;
    for (int i = 0; i < kMemberCount; ++i) {
        auto* member = PyObject_New(EnumObject, type);
        if (member == nullptr) return false;
        member->value = i;
        member->as_int = PyLong_FromLong(i);
        if (member->as_int == nullptr) return false;
        g_member_ints[i] = member->as_int;
        if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kMemberNames[i],
                                   reinterpret_cast<PyObject*>(member)) != 0) {
            return false;
        }
    }
    return PyModule_AddObject(module, "OrderStatus", reinterpret_cast<PyObject*>(type)) == 0;
}

// The record: four of an Order's fields kept as C values, each read as a field read in C must
// give it: the float as a READONLY member (which PyPy reads itself), and through getsets a new
// enumeration instance holding the value, a new str from the stored UTF-8 and a new UTC datetime
// from the stored fields. What a record's field read costs when C makes its value.
struct OrderObject {
    PyObject_HEAD double price;
    long status;
    Fields create_time;
    Py_ssize_t id_size;
    char id[32];
};

PyObject* order_status(PyObject* self, void*) {
    const long value = reinterpret_cast<OrderObject*>(self)->status;
    auto* instance = PyObject_New(EnumObject, g_enum_type);
    if (instance == nullptr) return nullptr;
    instance->value = value;
    instance->as_int = g_member_ints[value];
    Py_INCREF(instance->as_int);
    return reinterpret_cast<PyObject*>(instance);
}

PyObject* order_id(PyObject* self, void*) {
    auto* order = reinterpret_cast<OrderObject*>(self);
    return PyUnicode_FromStringAndSize(order->id, order->id_size);
}

PyObject* order_create_time(PyObject* self, void*) {
    const Fields& f = reinterpret_cast<OrderObject*>(self)->create_time;
    return PyDateTimeAPI->DateTime_FromDateAndTime(f.year, f.month, f.day, f.hour, f.minute,
                                                   f.second, f.microsecond, g_utc, g_datetime);
}

void order_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_Free(self);
    Py_DECREF(type);
}

PyMemberDef kOrderMembers[] = {
    {"price", T_DOUBLE, offsetof(OrderObject, price), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kOrderGetset[] = {
    {"status", &order_status, nullptr, nullptr, nullptr},
    {"id", &order_id, nullptr, nullptr, nullptr},
    {"create_time", &order_create_time, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kOrderSlots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(&order_dealloc)},
    {Py_tp_members, kOrderMembers},
    {Py_tp_getset, kOrderGetset},
    {0, nullptr},
};

PyType_Spec kOrderSpec = {"_qirex_floor.Order", sizeof(OrderObject), 0, Py_TPFLAGS_DEFAULT,
                          kOrderSlots};
PyTypeObject* g_order_type = nullptr;

// order(id, status, price, create_time): a record holding those values (an ASCII or UTF-8 id of
// at most 32 bytes, a status of 0 to 5, a UTC datetime).
PyObject* order(PyObject*, PyObject* args) {
    const char* id = nullptr;
    Py_ssize_t id_size = 0;
    long status = 0;
    double price = 0;
    PyObject* create_time = nullptr;
    if (!PyArg_ParseTuple(args, "s#ldO", &id, &id_size, &status, &price, &create_time)) {
        return nullptr;
    }
    if (id_size > 32 || status < 0 || status >= kMemberCount) {
        PyErr_SetString(PyExc_ValueError, "an id of at most 32 bytes, a status of 0 to 5");
        return nullptr;
    }
    Fields fields{};
    if (!check_utc_datetime(create_time) || !read_fields(create_time, fields)) return nullptr;
    auto* record = PyObject_New(OrderObject, g_order_type);
    if (record == nullptr) return nullptr;
    record->price = price;
    record->status = status;
    record->create_time = fields;
    record->id_size = id_size;
    std::memcpy(record->id, id, static_cast<std::size_t>(id_size));
    return reinterpret_cast<PyObject*>(record);
}

bool set_up_field_reader() {
    PyObject* globals = PyDict_New();
    if (globals == nullptr) return false;
    if (PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) != 0) return false;
    PyObject* ran = PyRun_String(field_reader_source().c_str(), Py_file_input, globals, globals);
    if (ran == nullptr) return false;
    Py_DECREF(ran);
    g_read_fields = PyDict_GetItemString(globals, "read_fields");
    Py_XINCREF(g_read_fields);
    Py_DECREF(globals);
    return g_read_fields != nullptr;
}

#define FASTCALL(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))
constexpr int kFastcall = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kMethods[] = {
    {"str_to_date", FASTCALL(&str_to_date), kFastcall, nullptr},
    {"date_to_str", FASTCALL(&date_to_str), kFastcall, nullptr},
    {"ms_to_date", FASTCALL(&ms_to_date), kFastcall, nullptr},
    {"truncate_to_day", FASTCALL(&truncate_to_day), kFastcall, nullptr},
    {"now_ms", &now_ms, METH_NOARGS, nullptr},
    {"now_date", &now_date, METH_NOARGS, nullptr},
    {"safe_float", FASTCALL(&safe_float), kFastcall, nullptr},
    {"nothing", FASTCALL(&nothing), kFastcall, nullptr},
    {"instrument", &instrument, METH_O, nullptr},
    {"order", &order, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "_qirex_floor",
                       nullptr,
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__qirex_floor() {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) return nullptr;
    g_utc = PyDateTimeAPI->TimeZone_UTC;
    g_datetime = PyDateTimeAPI->DateTimeType;
    if (kIsPyPy && !set_up_field_reader()) return nullptr;
    g_refusal = PyErr_NewException("_qirex_floor.PanicException", PyExc_BaseException, nullptr);
    if (g_refusal == nullptr) return nullptr;
    PyObject* module = PyModule_Create(&kModule);
    if (module == nullptr) return nullptr;
    g_order_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kOrderSpec));
    if (g_order_type == nullptr) {
        Py_DECREF(module);
        return nullptr;
    }
    if (!add_enum(module) || PyModule_AddObject(module, "PanicException", g_refusal) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    Py_INCREF(g_refusal);
    return module;
}
