//! Make qirex records (`qirex.Pair`, `Candle`, `Order`, `Position`) and enumeration values from
//! Rust, through the C ABI of `qirex_factory.h` (version 1.1): its import, with the steps, checks,
//! `ImportError` texts and causes of the C helper `QirexFactory_Import`; safe makers that take
//! Rust values and return an owned reference; record sources, which hand records over in batches
//! that Python reads with `qirex_factory.read` ([`RecordSource`]); and, in [`ffi`], the header's
//! structs and table mirrored in `#[repr(C)]` Rust. Nothing to link against: the table comes from the capsule
//! `qirex_factory._C_API` that the installed `qirex` publishes. No dependencies, unless the
//! feature `pyo3` is on.
//!
//! # In an extension built on PyO3 (the feature `pyo3`)
//!
//! A `Python<'py>` goes wherever the makers want the GIL, `?` turns a failed call into the
//! `PyErr` it raised, and the made record converts into a `PyObject`:
//!
//! ```toml
//! qirex-factory = { path = "…/bindings/rust/qirex-factory", features = ["pyo3"] }
//! ```
//!
//! `import_pyo3` shows a module built so; `examples/pyo3_engine/` in the qirex repository is a
//! complete one, for CPython and PyPy.
//!
//! # In an extension that declares the C API itself
//!
//! The extension hands [`import`] the functions it links against in a [`CApi`], and holds the GIL
//! as a [`Gil`] token:
//!
//! ```no_run
//! use std::sync::Mutex;
//! use qirex_factory::{CApi, ExceptionSet, Factory, Gil, ImportError, Owned, OrderStatus};
//!
//! static FACTORY: Mutex<Option<Factory>> = Mutex::new(None);
//!
//! /// In `PyInit_*`, which returns null on Err: the exception is set.
//! unsafe fn init(c_api: &CApi) -> Result<(), ImportError> {
//!     let gil = Gil::assume_held(); // PyInit_* runs with the GIL held
//!     *FACTORY.lock().unwrap() = Some(qirex_factory::import(gil, c_api)?);
//!     Ok(())
//! }
//!
//! /// Anywhere the GIL is held: a new reference, released when dropped.
//! fn filled<'py>(gil: Gil<'py>) -> Result<Owned<'py>, ExceptionSet> {
//!     let factory = FACTORY.lock().unwrap().expect("made in PyInit_*");
//!     factory.new_enum(gil, OrderStatus::Filled)
//! }
//! ```
//!
//! `examples/rust_engine/` in the qirex repository is a complete extension module built this
//! way, for CPython and PyPy.
//!
//! # Ownership and errors
//!
//! Every call into the table needs the GIL, and takes a [`Gil`] token (or a `Python<'py>`) as the
//! proof. The makers return an [`Owned`], which releases its reference when dropped (and cannot
//! outlive the GIL it was made under), or [`ExceptionSet`]: the Python exception is set in the
//! interpreter, as the C API leaves it. Only a failed call of the table gives one.
//!
//! # Minimum Rust
//!
//! 1.63 (`rust-version`), with or without the feature `pyo3`: the Rust of Debian 12, whose
//! PyO3 0.17 the feature is built against.

#![deny(missing_docs)]

mod abi;
mod factory;
mod members;
mod python;
mod records;
mod sources;
#[cfg(feature = "pyo3")]
mod with_pyo3;

pub use abi::{EnumClass, RecordKind, Time};
pub use factory::{import, Factory, ImportError};
// The member enums and the records, whatever the tables hold: members.rs and records.rs are
// written from them (tools/generate_tables.py).
pub use members::*;
pub use python::{CApi, ExceptionSet, Gil, Owned, Release};
pub use records::*;
pub use sources::{Batch, RawRecord, Record, RecordSource, Texts};
#[cfg(feature = "pyo3")]
pub use with_pyo3::import_pyo3;

/// The C side, as `qirex_factory.h` declares it: its structs, the table in the capsule, the
/// versions and the capsule's name, and the opaque object type the table's functions return.
///
/// The table is only ever appended to: the functions of a later minor version go at the end of
/// [`QirexFactoryAPI`](ffi::QirexFactoryAPI), a new struct beside these, and the safe makers
/// that call them beside those of 1.0 on [`Factory`].
pub mod ffi {
    pub use crate::abi::{
        QirexCandle, QirexFactoryAPI, QirexOrder, QirexPair, QirexPosition, QirexRecordSource,
        QirexText, QirexTime, ABI_MAJOR, ABI_MINOR, CAPSULE_NAME, FILL_FAILED, SOURCE_CAPSULE_NAME,
    };
    pub use crate::python::PyObject;
}
