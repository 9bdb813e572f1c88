//! qirex_pyo3_engine: the example engine of examples/rust_engine/, on PyO3. The same functions,
//! the same candles field for field and the same errors, written as a PyO3 author writes them:
//! `#[pyfunction]`s that take Rust arguments and return `PyResult`, no `unsafe`. The records come
//! from the crate qirex-factory, whose feature `pyo3` makes its types PyO3's: `py` is the token
//! of the GIL, `?` turns a refused record into its `PyErr`, and a made record goes into
//! `call1` as it is.
//!
//!     import qirex_pyo3_engine
//!     bars = qirex_pyo3_engine.replay("candles.csv", "BTCUSDT", strategy.on_candle)
//!     made = qirex_pyo3_engine.make_candles("BTCUSDT", 1000, on_candle=None)

// The engine's own work, without Python: the Rust engine's, shared.
#[path = "../../rust_engine/src/bars.rs"]
mod bars;

use pyo3::exceptions::{PyOSError, PyValueError};

use crate::bars::{parse_row, series_candle, HourlyBar, HOUR_MS};

// docs: begin (docs/engines.md, "From Rust", shows these lines; tests/python/test_docs.py checks)
use pyo3::once_cell::GILOnceCell;
use pyo3::prelude::*;
use qirex_factory::Factory;

static FACTORY: GILOnceCell<Factory> = GILOnceCell::new();

#[pymodule]
fn qirex_pyo3_engine(py: Python<'_>, module: &PyModule) -> PyResult<()> {
    // The capsule's table, imported and checked as QirexFactory_Import does it; on failure its
    // ImportError, raised from what went wrong.
    let _ = FACTORY.set(py, qirex_factory::import_pyo3(py)?);
    module.add_function(wrap_pyfunction!(replay, module)?)?;
    module.add_function(wrap_pyfunction!(make_candles, module)?)?;
    Ok(())
}

/// The table that the module's init imported.
fn factory(py: Python<'_>) -> &Factory {
    FACTORY.get(py).expect("the module's init sets it before any function runs")
}

/// make_candles(code, n, on_candle=None) -> int
///
/// Makes n qirex.Candle records of a made-up hourly series in one native loop, each dropped at
/// once or first handed to on_candle.
#[pyfunction]
fn make_candles(
    py: Python<'_>,
    code: &str,
    n: isize,
    on_candle: Option<PyObject>,
) -> PyResult<isize> {
    let factory = factory(py);
    let mut made = 0;
    for i in 0..n as i64 {
        // a new qirex.Candle, or the PyErr that says why the record was refused
        let candle = factory.new_candle(py, &series_candle(code, i))?;
        if let Some(on_candle) = &on_candle {
            on_candle.call1(py, (candle,))?; // the record goes to PyO3 as a PyObject
        }
        made += 1;
    }
    Ok(made)
}
// docs: end

/// Makes the bar's qirex.Candle and hands it to `on_candle`.
fn hand_over(py: Python<'_>, bar: &HourlyBar, code: &str, on_candle: &PyObject) -> PyResult<()> {
    let candle = factory(py).new_candle(py, &bar.candle(code))?; // refused: a time out of range
    on_candle.call1(py, (candle,))?;
    Ok(())
}

/// replay(path, code, on_candle) -> int
///
/// Hands the file's candles, folded into hourly bars, to on_candle as qirex.Candle records.
#[pyfunction]
fn replay(py: Python<'_>, path: &str, code: &str, on_candle: PyObject) -> PyResult<u64> {
    let file = std::fs::read(path).map_err(|error| os_error(error, path))?;
    let mut lines = file.split(|&byte| byte == b'\n');
    lines.next(); // the header
    let mut bar = HourlyBar::default();
    let mut handed = 0;
    for (number, line) in (2..).zip(lines) {
        if line.is_empty() {
            continue;
        }
        let row = std::str::from_utf8(line).ok().and_then(parse_row).ok_or_else(|| {
            let line = String::from_utf8_lossy(line);
            PyValueError::new_err(format!("{path}, line {number}: not a candle: {line}"))
        })?;
        let hour = row.open_ms.div_euclid(HOUR_MS);
        if bar.rows > 0 && hour != bar.hour {
            hand_over(py, &bar, code, &on_candle)?;
            handed += 1;
            bar = HourlyBar::default();
        }
        bar.hour = hour;
        bar.add(&row);
    }
    if bar.rows > 0 {
        hand_over(py, &bar, code, &on_candle)?;
        handed += 1;
    }
    Ok(handed)
}

/// The OSError that the C++ engine's `PyErr_SetFromErrnoWithFilename` raises for `error`: its
/// subclass by the error number (FileNotFoundError), the number, the system's text for it, and
/// the file's name. An error without a number is PyO3's conversion of it.
fn os_error(error: std::io::Error, path: &str) -> PyErr {
    match error.raw_os_error() {
        Some(number) => {
            // std's text for an OS error is the system's (strerror), then " (os error N)"
            let text = error.to_string();
            let text = text.strip_suffix(&format!(" (os error {number})")).unwrap_or(&text);
            PyOSError::new_err((number, text.to_string(), path.to_string()))
        }
        None => error.into(),
    }
}
