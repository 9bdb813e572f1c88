//! qirex_rust_engine: the example engine of examples/engine/, in Rust. A Python extension module
//! built with cargo, without PyO3 (src/python.rs declares the C API it uses), that makes qirex
//! records through the crate qirex-factory from the table of the installed qirex_factory. It reads
//! a file of 30-minute candles (open_time in milliseconds, open, high, low, close, volume), folds
//! them into hourly bars, and hands each bar to a Python strategy as a qirex.Candle:
//!
//!     import qirex_rust_engine
//!     bars = qirex_rust_engine.replay("candles.csv", "BTCUSDT", strategy.on_candle)
//!
//! replay returns the number of bars handed over; it stops at the first exception the callback
//! raises and passes it on. A row it can't read is a ValueError naming the line, a file it can't
//! read an OSError. `make_candles(code, n, on_candle=None)` makes n candles of a made-up series in
//! one loop (bench/engines.py times it against the C++ engine's). `candle_source(code, n)` and
//! `order_source(code, n)` hand over the same candles, and a series of orders, as record sources
//! for qirex_factory.read (src/sources.rs). All make what the C++ engine makes, field for field.

mod bars;
mod python;
mod sources;

use std::ffi::{c_char, c_int, c_long, CStr};
use std::os::unix::ffi::OsStrExt;
use std::panic::{self, AssertUnwindSafe};
use std::ptr::{self, addr_of_mut};
use std::sync::OnceLock;

use crate::bars::{parse_row, series_candle, HourlyBar, HOUR_MS};
use crate::python::*;
use crate::sources::{Candles, Orders};

// docs: begin (docs/engines.md, "From Rust", shows these lines; tests/python/test_docs.py checks)
use qirex_factory::{ExceptionSet, Factory, Gil, Owned};

static FACTORY: OnceLock<Factory> = OnceLock::new();

/// `import qirex_rust_engine` calls it.
///
/// # Safety
///
/// The GIL is held, as it is when the interpreter calls it.
#[no_mangle]
pub unsafe extern "C" fn PyInit_qirex_rust_engine() -> *mut PyObject {
    let gil = Gil::assume_held();
    // The capsule's table, imported and checked as QirexFactory_Import does it. On failure the
    // exception is set (an ImportError, raised from what went wrong), and returning null raises it.
    let Ok(factory) = qirex_factory::import(gil, &python::c_api()) else {
        return ptr::null_mut();
    };
    FACTORY.get_or_init(|| factory);
    PyModule_Create2(addr_of_mut!(MODULE), PYTHON_API_VERSION)
}

/// A Python exception is set: by the factory (`ExceptionSet`), by a callback, or by the engine.
struct Raised;

impl From<ExceptionSet> for Raised {
    fn from(_set: ExceptionSet) -> Raised {
        Raised
    }
}

/// Makes the bar's qirex.Candle and hands it to `on_candle`.
fn hand_over(
    gil: Gil<'_>,
    bar: &HourlyBar,
    code: &str,
    on_candle: *mut PyObject,
) -> Result<(), Raised> {
    // an Owned reference, or ExceptionSet: the exception is set (a time out of range)
    let candle = factory().new_candle(gil, &bar.candle(code))?;
    call(on_candle, candle)
}

/// Hands `candle` to `on_candle`, unless that is null; the candle is released either way.
fn call(on_candle: *mut PyObject, candle: Owned<'_>) -> Result<(), Raised> {
    if on_candle.is_null() {
        return Ok(());
    }
    // SAFETY: the GIL is held (the candle's Gil says so); the objects are alive.
    unsafe {
        let result = PyObject_CallOneArg(on_candle, candle.as_ptr());
        if result.is_null() {
            return Err(Raised);
        }
        Py_DECREF(result);
    }
    Ok(())
}
// docs: end

fn factory() -> Factory {
    *FACTORY.get().expect("PyInit_qirex_rust_engine sets it before any function runs")
}

/// Runs the body of a function Python called: its result, or null with the exception set. A
/// panic becomes a SystemError instead of unwinding into the interpreter.
fn entry(body: impl FnOnce(Gil<'_>) -> Result<*mut PyObject, Raised>) -> *mut PyObject {
    // SAFETY: Python calls the module's functions with the GIL held.
    let gil = unsafe { Gil::assume_held() };
    match panic::catch_unwind(AssertUnwindSafe(|| body(gil))) {
        Ok(Ok(object)) => object,
        Ok(Err(Raised)) => ptr::null_mut(),
        Err(panic) => {
            let reason = panic
                .downcast_ref::<&str>()
                .map(|text| text.to_string())
                .or_else(|| panic.downcast_ref::<String>().cloned())
                .unwrap_or_default();
            raise(unsafe { PyExc_SystemError }, &format!("qirex_rust_engine panicked: {reason}"))
        }
    }
}

/// Sets `exception(message)`; null, to return.
fn raise(exception: *mut PyObject, message: &str) -> *mut PyObject {
    let message = format!("{}\0", message.replace('\0', "\\0"));
    // SAFETY: the GIL is held; the message is NUL-terminated.
    unsafe { PyErr_SetString(exception, message.as_ptr().cast()) };
    ptr::null_mut()
}

/// The UTF-8 of a str object, alive as long as the object is.
///
/// # Safety
///
/// `text` is a str, and outlives the returned slice.
unsafe fn utf8<'a>(text: *mut PyObject) -> Result<&'a str, Raised> {
    let mut size: Py_ssize_t = 0;
    let data = PyUnicode_AsUTF8AndSize(text, &mut size);
    if data.is_null() {
        return Err(Raised); // a lone surrogate has no UTF-8
    }
    let bytes = std::slice::from_raw_parts(data.cast::<u8>(), size as usize);
    Ok(std::str::from_utf8_unchecked(bytes)) // Python made it: UTF-8
}

extern "C" {
    fn __errno_location() -> *mut c_int; // glibc's errno
}

/// replay(path, code, on_candle) -> int
unsafe extern "C" fn replay(_module: *mut PyObject, args: *mut PyObject) -> *mut PyObject {
    entry(|gil| {
        let (mut path, mut code, mut on_candle): (*const c_char, *mut PyObject, *mut PyObject) =
            (ptr::null(), ptr::null_mut(), ptr::null_mut());
        let format = c"sUO:replay".as_ptr();
        if PyArg_ParseTuple(args, format, &mut path, &mut code, &mut on_candle) == 0 {
            return Err(Raised);
        }
        let code = utf8(code)?;
        let path = CStr::from_ptr(path);
        let file = match std::fs::read(std::ffi::OsStr::from_bytes(path.to_bytes())) {
            Ok(file) => file,
            Err(error) => {
                *__errno_location() = error.raw_os_error().unwrap_or(0);
                PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.as_ptr());
                return Err(Raised);
            }
        };

        let mut lines = file.split(|&byte| byte == b'\n');
        lines.next(); // the header
        let mut bar = HourlyBar::default();
        let mut handed: c_long = 0;
        for (number, line) in (2..).zip(lines) {
            if line.is_empty() {
                continue;
            }
            let Some(row) = std::str::from_utf8(line).ok().and_then(parse_row) else {
                let path = path.to_string_lossy();
                let line = String::from_utf8_lossy(line);
                raise(PyExc_ValueError, &format!("{path}, line {number}: not a candle: {line}"));
                return Err(Raised);
            };
            let hour = row.open_ms.div_euclid(HOUR_MS);
            if bar.rows > 0 && hour != bar.hour {
                hand_over(gil, &bar, code, on_candle)?;
                handed += 1;
                bar = HourlyBar::default();
            }
            bar.hour = hour;
            bar.add(&row);
        }
        if bar.rows > 0 {
            hand_over(gil, &bar, code, on_candle)?;
            handed += 1;
        }
        Ok(PyLong_FromLong(handed))
    })
}

/// make_candles(code, n, on_candle=None) -> int
unsafe extern "C" fn make_candles(_module: *mut PyObject, args: *mut PyObject) -> *mut PyObject {
    entry(|gil| {
        let (mut code, mut n, mut on_candle): (*mut PyObject, Py_ssize_t, *mut PyObject) =
            (ptr::null_mut(), 0, ptr::null_mut());
        let format = c"Un|O:make_candles".as_ptr();
        if PyArg_ParseTuple(args, format, &mut code, &mut n, &mut on_candle) == 0 {
            return Err(Raised);
        }
        let code = utf8(code)?;
        if on_candle == addr_of_mut!(_Py_NoneStruct) {
            on_candle = ptr::null_mut();
        }
        let factory = factory();
        let mut made: c_long = 0;
        for i in 0..n as i64 {
            call(on_candle, factory.new_candle(gil, &series_candle(code, i))?)?;
            made += 1;
        }
        Ok(PyLong_FromLong(made))
    })
}

/// The code and the count of `candle_source(code, n)` and `order_source(code, n)`.
unsafe fn series_arguments(args: *mut PyObject, format: &CStr) -> Result<(String, i64), Raised> {
    let (mut code, mut n): (*mut PyObject, Py_ssize_t) = (ptr::null_mut(), 0);
    if PyArg_ParseTuple(args, format.as_ptr(), &mut code, &mut n) == 0 {
        return Err(Raised);
    }
    let code = utf8(code)?.to_string();
    if n < 0 {
        raise(PyExc_ValueError, "n must not be negative");
        return Err(Raised);
    }
    Ok((code, n as i64))
}

/// candle_source(code, n) -> record source
unsafe extern "C" fn candle_source(_module: *mut PyObject, args: *mut PyObject) -> *mut PyObject {
    entry(|gil| {
        let (code, n) = series_arguments(args, c"Un:candle_source")?;
        Ok(factory().new_source(gil, Candles { code, n, next: 0 })?.into_ptr())
    })
}

/// order_source(code, n) -> record source
unsafe extern "C" fn order_source(_module: *mut PyObject, args: *mut PyObject) -> *mut PyObject {
    entry(|gil| {
        let (code, n) = series_arguments(args, c"Un:order_source")?;
        Ok(factory().new_source(gil, Orders { code, n, next: 0, id: String::new() })?.into_ptr())
    })
}

static mut METHODS: [PyMethodDef; 5] = [
    PyMethodDef {
        ml_name: c"replay".as_ptr(),
        ml_meth: Some(replay),
        ml_flags: METH_VARARGS,
        ml_doc: c"replay(path, code, on_candle) -> int\n\nHands the file's candles, folded into \
                  hourly bars, to on_candle as qirex.Candle records."
            .as_ptr(),
    },
    PyMethodDef {
        ml_name: c"make_candles".as_ptr(),
        ml_meth: Some(make_candles),
        ml_flags: METH_VARARGS,
        ml_doc: c"make_candles(code, n, on_candle=None) -> int\n\nMakes n qirex.Candle records \
                  of a made-up hourly series in one native loop, each dropped at once or first \
                  handed to on_candle."
            .as_ptr(),
    },
    PyMethodDef {
        ml_name: c"candle_source".as_ptr(),
        ml_meth: Some(candle_source),
        ml_flags: METH_VARARGS,
        ml_doc: c"candle_source(code, n) -> record source\n\nThe n candles of make_candles as a \
                  source of qirex.Candle records for qirex_factory.read."
            .as_ptr(),
    },
    PyMethodDef {
        ml_name: c"order_source".as_ptr(),
        ml_meth: Some(order_source),
        ml_flags: METH_VARARGS,
        ml_doc: c"order_source(code, n) -> record source\n\nn orders of a made-up series as a \
                  source of qirex.Order records for qirex_factory.read."
            .as_ptr(),
    },
    PyMethodDef { ml_name: ptr::null(), ml_meth: None, ml_flags: 0, ml_doc: ptr::null() },
];

static mut MODULE: PyModuleDef = PyModuleDef {
    m_base: PyModuleDef_HEAD_INIT,
    m_name: c"qirex_rust_engine".as_ptr(),
    m_doc: ptr::null(),
    m_size: -1,
    m_methods: addr_of_mut!(METHODS).cast(),
    m_slots: ptr::null_mut(),
    m_traverse: ptr::null_mut(),
    m_clear: ptr::null_mut(),
    m_free: ptr::null_mut(),
};
