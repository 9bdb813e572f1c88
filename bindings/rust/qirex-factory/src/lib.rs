//! Make qirex records (`qirex.Pair`, `Candle`, `Order`, `Position`) and enumeration values from
//! Rust: the C ABI of `qirex_factory.h` (version 1.0) mirrored in `#[repr(C)]` Rust, its import
//! with the checks and `ImportError` texts of the C helper `QirexFactory_Import`, and safe makers
//! that take Rust values. No dependencies, and nothing to link against: the table comes from the
//! capsule `qirex_factory._C_API` that the installed `qirex` publishes.
//!
//! In an extension module's `PyInit_*`, with the C-API functions the extension links against
//! (its own declarations, or PyO3's `pyo3::ffi`; see [`CApi`]):
//!
//! ```ignore
//! static FACTORY: OnceLock<Factory> = OnceLock::new();
//!
//! let gil = unsafe { Gil::assume_held() }; // PyInit_* runs with the GIL held
//! let factory = unsafe { qirex_factory::import(gil, &c_api) }?; // ImportError set on failure
//! FACTORY.get_or_init(|| factory);
//! ```
//!
//! and then, anywhere the GIL is held:
//!
//! ```ignore
//! let candle = factory.new_candle(gil, &Candle { kind: TradeKind::Spot, code: "BTCUSDT", ... })?;
//! ```
//!
//! `examples/rust_engine/` in the qirex repository is a complete extension module built this way,
//! for CPython and PyPy, without PyO3.
//!
//! The GIL: every call into the table needs it, and takes a [`Gil`] token as the proof. The
//! makers return a new reference (`NonNull<PyObject>`) or [`ExceptionSet`]: the Python exception
//! is set in the interpreter, as the C API leaves it.

mod abi;
mod factory;
mod members;
mod python;
mod records;

pub use abi::{
    EnumClass, QirexCandle, QirexFactoryAPI, QirexOrder, QirexPair, QirexPosition, QirexText,
    QirexTime, Time, ABI_MAJOR, ABI_MINOR, CAPSULE_NAME,
};
pub use factory::{check_table, import, Factory, ImportError};
pub use members::{
    CandleInterval, EventType, Member, OrderStatus, RunMode, TradeKind, TradeSide, TradeType,
};
pub use python::{CApi, ExceptionSet, Gil, PyObject};
pub use records::{Candle, Order, Pair, Position};
