//! The C ABI of `qirex_factory.h`, version 1.0, as `#[repr(C)]` Rust: every public struct, the
//! table in the capsule and the seven class numbers. The names are the header's, so that the
//! layout tests can find each struct and field of `include/qirex_factory.abi` here.
//!
//! These are plain data with raw pointers: filling them is safe, passing them to the table is
//! not. The safe way in is [`Factory`](crate::Factory), which takes Rust values.

use core::ffi::{c_char, c_int, CStr};

use crate::python::PyObject;

/// The major version of the C ABI this crate mirrors (`QIREX_FACTORY_ABI_MAJOR`).
pub const ABI_MAJOR: u32 = 1;
/// The minor version of the C ABI this crate mirrors (`QIREX_FACTORY_ABI_MINOR`): the table must
/// be at least this new.
pub const ABI_MINOR: u32 = 0;
/// Where the table lives: the attribute `_C_API` of the module `qirex_factory`
/// (`QIREX_FACTORY_CAPSULE_NAME`).
pub const CAPSULE_NAME: &CStr = c"qirex_factory._C_API";

/// The seven enumeration classes, numbered in qirex's registration order (`QIREX_RUN_MODE` ...
/// `QIREX_EVENT_TYPE`, the C type `QirexEnumClass`): what `new_enum` takes as its class.
#[repr(i32)]
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub enum EnumClass {
    RunMode = 0,
    TradeKind = 1,
    TradeType = 2,
    TradeSide = 3,
    OrderStatus = 4,
    CandleInterval = 5,
    EventType = 6,
}

impl EnumClass {
    /// Every class, in the order of its number.
    pub const ALL: [EnumClass; 7] = [
        EnumClass::RunMode,
        EnumClass::TradeKind,
        EnumClass::TradeType,
        EnumClass::TradeSide,
        EnumClass::OrderStatus,
        EnumClass::CandleInterval,
        EnumClass::EventType,
    ];

    /// The class number as the C API takes it.
    pub const fn number(self) -> c_int {
        self as c_int
    }
}

/// UTF-8 text: `size` bytes at `data`, copied and validated by the table's functions; embedded NUL
/// bytes are kept. `data` may be null only when `size` is 0.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexText {
    pub data: *const c_char,
    pub size: usize,
}

impl QirexText {
    /// The text of `text`, pointing into it: valid for as long as `text` is.
    #[inline]
    pub fn of(text: &str) -> QirexText {
        QirexText { data: text.as_ptr().cast(), size: text.len() }
    }
}

/// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z (floored: 1969-12-31T23:59:59.5Z is
/// -1 and 500,000,000) and nanoseconds 0 to 999,999,999. A leap second is the 59th second of its
/// minute with 1,000,000,000 added to the nanoseconds. Years 1 to 9999 only.
#[repr(C)]
#[derive(Clone, Copy, Debug, Default, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub struct QirexTime {
    pub seconds: i64,
    pub nanoseconds: u32,
}

/// A seconds-and-nanoseconds time, as the makers of [`Factory`](crate::Factory) take it.
pub type Time = QirexTime;

impl QirexTime {
    /// The instant `millis` milliseconds after 1970-01-01T00:00:00Z (before it when negative),
    /// split with floored division as the C API wants it.
    pub const fn from_millis(millis: i64) -> QirexTime {
        QirexTime {
            seconds: millis.div_euclid(1000),
            nanoseconds: millis.rem_euclid(1000) as u32 * 1_000_000, // [0, 999_000_000]
        }
    }
}

/// The fields of a `qirex.Pair`, in declared order. `kind` is a `TradeKind` value.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexPair {
    pub kind: i64,
    pub code: QirexText,
    pub base: QirexText,
    pub quote: QirexText,
    pub min_volume: f64,
    pub min_price: f64,
    pub min_amount: f64,
}

/// The fields of a `qirex.Candle`, in declared order. `kind` is a `TradeKind` value, `interval` a
/// `CandleInterval` value.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexCandle {
    pub kind: i64,
    pub code: QirexText,
    pub interval: i64,
    pub open_time: QirexTime,
    pub close_time: QirexTime,
    pub open: f64,
    pub high: f64,
    pub low: f64,
    pub close: f64,
    pub volume: f64,
    pub amount: f64,
    pub trades: i64,
}

/// The fields of a `qirex.Order`, in declared order. `kind`, `type`, `side` and `status` are
/// `TradeKind`, `TradeType`, `TradeSide` and `OrderStatus` values.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexOrder {
    pub id: QirexText,
    pub kind: i64,
    pub r#type: i64,
    pub side: i64,
    pub code: QirexText,
    pub status: i64,
    pub volume: f64,
    pub price: f64,
    pub filled_volume: f64,
    pub filled_price: f64,
    pub fee: f64,
    pub create_time: QirexTime,
}

/// The fields of a `qirex.Position`, in declared order. `kind` and `side` are `TradeKind` and
/// `TradeSide` values.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexPosition {
    pub kind: i64,
    pub code: QirexText,
    pub side: i64,
    pub volume: f64,
    pub price: f64,
    pub leverage: i32,
}

/// The table in the capsule, version 1.0. Every function needs the GIL, copies what it is given,
/// and returns a new reference or null with a Python exception set (the field's name in front of
/// its message).
#[repr(C)]
#[derive(Debug)]
pub struct QirexFactoryAPI {
    /// `QIREX_FACTORY_ABI_MAJOR` of the module that made the table.
    pub major: u32,
    /// `QIREX_FACTORY_ABI_MINOR` of the module that made the table.
    pub minor: u32,
    /// The size of the table as that module knows it.
    pub size: usize,
    pub new_pair: unsafe extern "C" fn(fields: *const QirexPair) -> *mut PyObject,
    pub new_candle: unsafe extern "C" fn(fields: *const QirexCandle) -> *mut PyObject,
    pub new_order: unsafe extern "C" fn(fields: *const QirexOrder) -> *mut PyObject,
    pub new_position: unsafe extern "C" fn(fields: *const QirexPosition) -> *mut PyObject,
    /// A new instance of the class numbered `enum_class` (an [`EnumClass`]) holding `value`.
    pub new_enum: unsafe extern "C" fn(enum_class: c_int, value: i64) -> *mut PyObject,
}
