//! The C ABI of `qirex_factory.h`, version 1.1, as `#[repr(C)]` Rust: every public struct, the
//! table in the capsule, the seven class numbers and the four record kinds. The names are the header's, so that the
//! layout tests can find each struct and field of `include/qirex_factory.abi` here.
//!
//! These are plain data with raw pointers: filling them is safe, passing them to the table is
//! not. The safe way in is [`Factory`](crate::Factory), which takes Rust values.
//!
//! The ABI grows only by appending: a later minor version adds functions at the end of
//! [`QirexFactoryAPI`] (and, for a new kind of data, a new struct beside the others), raises
//! [`ABI_MINOR`], and leaves everything here as it is.

use std::ffi::{c_void, CStr};
use std::os::raw::{c_char, c_int};

use crate::python::PyObject;

/// The major version of the C ABI this crate mirrors (`QIREX_FACTORY_ABI_MAJOR`).
pub const ABI_MAJOR: u32 = 1;
/// The minor version of the C ABI this crate mirrors (`QIREX_FACTORY_ABI_MINOR`): the table must
/// be at least this new.
pub const ABI_MINOR: u32 = 1;
/// Where the table lives: the attribute `_C_API` of the module `qirex_factory`
/// (`QIREX_FACTORY_CAPSULE_NAME`), the module's name before the last dot.
// SAFETY: the bytes end in their only NUL.
pub const CAPSULE_NAME: &CStr =
    unsafe { CStr::from_bytes_with_nul_unchecked(b"qirex_factory._C_API\0") };

/// 1.1. The name of the capsules of record sources (`QIREX_RECORD_SOURCE_CAPSULE_NAME`), which
/// `qirex_factory.read` reads.
// SAFETY: the bytes end in their only NUL.
pub const SOURCE_CAPSULE_NAME: &CStr =
    unsafe { CStr::from_bytes_with_nul_unchecked(b"qirex_factory.RecordSource\0") };

/// 1.1. What a fill function returns when it fails (`QIREX_FILL_FAILED`).
pub const FILL_FAILED: i64 = -1;

/// The seven enumeration classes, numbered in qirex's registration order (`QIREX_RUN_MODE` ...
/// `QIREX_EVENT_TYPE`, the C type `QirexEnumClass`): what `new_enum` takes as its class.
#[repr(i32)]
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub enum EnumClass {
    /// `qirex.RunMode` (`QIREX_RUN_MODE`).
    RunMode = 0,
    /// `qirex.TradeKind` (`QIREX_TRADE_KIND`).
    TradeKind = 1,
    /// `qirex.TradeType` (`QIREX_TRADE_TYPE`).
    TradeType = 2,
    /// `qirex.TradeSide` (`QIREX_TRADE_SIDE`).
    TradeSide = 3,
    /// `qirex.OrderStatus` (`QIREX_ORDER_STATUS`).
    OrderStatus = 4,
    /// `qirex.CandleInterval` (`QIREX_CANDLE_INTERVAL`).
    CandleInterval = 5,
    /// `qirex.EventType` (`QIREX_EVENT_TYPE`).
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
    ///
    /// ```
    /// use qirex_factory::EnumClass;
    /// assert_eq!(EnumClass::OrderStatus.number(), 4);
    /// ```
    pub const fn number(self) -> c_int {
        self as c_int
    }
}

/// 1.1. The four record kinds, numbered in qirex's registration order (`QIREX_RECORD_PAIR` ...
/// `QIREX_RECORD_POSITION`, the C type `QirexRecordKind`): what a record source delivers.
#[repr(i32)]
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
pub enum RecordKind {
    /// `qirex.Pair`, as [`QirexPair`] (`QIREX_RECORD_PAIR`).
    Pair = 0,
    /// `qirex.Candle`, as [`QirexCandle`] (`QIREX_RECORD_CANDLE`).
    Candle = 1,
    /// `qirex.Order`, as [`QirexOrder`] (`QIREX_RECORD_ORDER`).
    Order = 2,
    /// `qirex.Position`, as [`QirexPosition`] (`QIREX_RECORD_POSITION`).
    Position = 3,
}

impl RecordKind {
    /// Every kind, in the order of its number.
    pub const ALL: [RecordKind; 4] =
        [RecordKind::Pair, RecordKind::Candle, RecordKind::Order, RecordKind::Position];

    /// The kind's number, as [`QirexRecordSource::kind`] holds it.
    ///
    /// ```
    /// use qirex_factory::RecordKind;
    /// assert_eq!(RecordKind::Order.number(), 2);
    /// ```
    pub const fn number(self) -> i64 {
        self as i64
    }
}

/// UTF-8 text: `size` bytes at `data`, copied and validated by the table's functions; embedded NUL
/// bytes are kept. `data` may be null only when `size` is 0.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexText {
    /// The first byte.
    pub data: *const c_char,
    /// The number of bytes, without a terminating NUL.
    pub size: usize,
}

impl QirexText {
    /// The text of `text`, pointing into it: valid for as long as `text` is.
    ///
    /// ```
    /// let text = qirex_factory::ffi::QirexText::of("BTCUSDT");
    /// assert_eq!(text.size, 7);
    /// ```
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
    /// Whole seconds since 1970-01-01T00:00:00Z, floored.
    pub seconds: i64,
    /// Nanoseconds into the second: 0 to 999,999,999, or up to 1,999,999,999 in a leap second.
    pub nanoseconds: u32,
}

/// A seconds-and-nanoseconds time, as the makers of [`Factory`](crate::Factory) take it.
pub type Time = QirexTime;

impl QirexTime {
    /// The instant `millis` milliseconds after 1970-01-01T00:00:00Z (before it when negative),
    /// split with floored division as the C API wants it.
    ///
    /// ```
    /// use qirex_factory::Time;
    /// // 1969-12-31T23:59:59.999Z
    /// assert_eq!(Time::from_millis(-1), Time { seconds: -1, nanoseconds: 999_000_000 });
    /// ```
    pub const fn from_millis(millis: i64) -> QirexTime {
        QirexTime {
            seconds: millis.div_euclid(1000),
            nanoseconds: millis.rem_euclid(1000) as u32 * 1_000_000, // [0, 999_000_000]
        }
    }
}

/// The fields of a `qirex.Pair`, in declared order.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexPair {
    /// [`Pair::kind`](crate::Pair::kind): a `TradeKind` value.
    pub kind: i64,
    /// [`Pair::code`](crate::Pair::code).
    pub code: QirexText,
    /// [`Pair::base`](crate::Pair::base).
    pub base: QirexText,
    /// [`Pair::quote`](crate::Pair::quote).
    pub quote: QirexText,
    /// [`Pair::min_volume`](crate::Pair::min_volume).
    pub min_volume: f64,
    /// [`Pair::min_price`](crate::Pair::min_price).
    pub min_price: f64,
    /// [`Pair::min_amount`](crate::Pair::min_amount).
    pub min_amount: f64,
}

/// The fields of a `qirex.Candle`, in declared order.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexCandle {
    /// [`Candle::kind`](crate::Candle::kind): a `TradeKind` value.
    pub kind: i64,
    /// [`Candle::code`](crate::Candle::code).
    pub code: QirexText,
    /// [`Candle::interval`](crate::Candle::interval): a `CandleInterval` value.
    pub interval: i64,
    /// [`Candle::open_time`](crate::Candle::open_time).
    pub open_time: QirexTime,
    /// [`Candle::close_time`](crate::Candle::close_time).
    pub close_time: QirexTime,
    /// [`Candle::open`](crate::Candle::open).
    pub open: f64,
    /// [`Candle::high`](crate::Candle::high).
    pub high: f64,
    /// [`Candle::low`](crate::Candle::low).
    pub low: f64,
    /// [`Candle::close`](crate::Candle::close).
    pub close: f64,
    /// [`Candle::volume`](crate::Candle::volume).
    pub volume: f64,
    /// [`Candle::amount`](crate::Candle::amount).
    pub amount: f64,
    /// [`Candle::trades`](crate::Candle::trades).
    pub trades: i64,
}

/// The fields of a `qirex.Order`, in declared order.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexOrder {
    /// [`Order::id`](crate::Order::id).
    pub id: QirexText,
    /// [`Order::kind`](crate::Order::kind): a `TradeKind` value.
    pub kind: i64,
    /// `Order::type`: a `TradeType` value.
    pub r#type: i64,
    /// [`Order::side`](crate::Order::side): a `TradeSide` value.
    pub side: i64,
    /// [`Order::code`](crate::Order::code).
    pub code: QirexText,
    /// [`Order::status`](crate::Order::status): an `OrderStatus` value.
    pub status: i64,
    /// [`Order::volume`](crate::Order::volume).
    pub volume: f64,
    /// [`Order::price`](crate::Order::price).
    pub price: f64,
    /// [`Order::filled_volume`](crate::Order::filled_volume).
    pub filled_volume: f64,
    /// [`Order::filled_price`](crate::Order::filled_price).
    pub filled_price: f64,
    /// [`Order::fee`](crate::Order::fee).
    pub fee: f64,
    /// [`Order::create_time`](crate::Order::create_time).
    pub create_time: QirexTime,
}

/// The fields of a `qirex.Position`, in declared order.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexPosition {
    /// [`Position::kind`](crate::Position::kind): a `TradeKind` value.
    pub kind: i64,
    /// [`Position::code`](crate::Position::code).
    pub code: QirexText,
    /// [`Position::side`](crate::Position::side): a `TradeSide` value.
    pub side: i64,
    /// [`Position::volume`](crate::Position::volume).
    pub volume: f64,
    /// [`Position::price`](crate::Position::price).
    pub price: f64,
    /// [`Position::leverage`](crate::Position::leverage).
    pub leverage: i32,
}

/// 1.1. A record source: records of one kind that qirex pulls in batches (the C struct
/// `QirexRecordSource`). [`Factory::new_source`](crate::Factory::new_source) makes one from a
/// Rust [`RecordSource`](crate::RecordSource), filling these fields itself.
///
/// `fill(state, records, capacity, error)` writes up to `capacity` structs of the kind into
/// `records` and returns how many, 0 at the end, or [`FILL_FAILED`] with `*error` set. It runs
/// without the GIL and must touch no Python object; the texts it writes (and the error's) must
/// stay valid until its next call or the release. `release(state)`, unless `None`, is called
/// exactly once, with the GIL held, when Python drops the source.
#[repr(C)]
#[derive(Clone, Copy, Debug)]
pub struct QirexRecordSource {
    /// A [`RecordKind`]'s number.
    pub kind: i64,
    /// The engine's, handed to `fill` and `release`.
    pub state: *mut c_void,
    /// Writes the next batch; never `None` in a source handed to the table.
    pub fill: Option<
        unsafe extern "C" fn(
            state: *mut c_void,
            records: *mut c_void,
            capacity: i64,
            error: *mut QirexText,
        ) -> i64,
    >,
    /// Gives `state` back, once.
    pub release: Option<unsafe extern "C" fn(state: *mut c_void)>,
}

/// The table in the capsule, version 1.1. Every function needs the GIL, copies what it is given,
/// and returns a new reference or null with a Python exception set (the field's name in front of
/// its message).
///
/// Functions of a later minor version are appended after `new_enum`, each marked with the
/// version that added it; the checks of the import refuse a table shorter than this struct.
#[repr(C)]
#[derive(Debug)]
pub struct QirexFactoryAPI {
    /// `QIREX_FACTORY_ABI_MAJOR` of the module that made the table.
    pub major: u32,
    /// `QIREX_FACTORY_ABI_MINOR` of the module that made the table.
    pub minor: u32,
    /// The size of the table as that module knows it.
    pub size: usize,
    /// 1.0. A new `qirex.Pair` with every field from `fields`.
    pub new_pair: unsafe extern "C" fn(fields: *const QirexPair) -> *mut PyObject,
    /// 1.0. A new `qirex.Candle` with every field from `fields`.
    pub new_candle: unsafe extern "C" fn(fields: *const QirexCandle) -> *mut PyObject,
    /// 1.0. A new `qirex.Order` with every field from `fields`.
    pub new_order: unsafe extern "C" fn(fields: *const QirexOrder) -> *mut PyObject,
    /// 1.0. A new `qirex.Position` with every field from `fields`.
    pub new_position: unsafe extern "C" fn(fields: *const QirexPosition) -> *mut PyObject,
    /// 1.0. A new instance of the class numbered `enum_class` (an [`EnumClass`]) holding `value`.
    pub new_enum: unsafe extern "C" fn(enum_class: c_int, value: i64) -> *mut PyObject,
    /// 1.1. The capsule of a record source, holding a copy of `*source`, which it takes over: on
    /// failure (a kind out of range, no `fill`) it has called `release` already.
    pub new_source: unsafe extern "C" fn(source: *const QirexRecordSource) -> *mut PyObject,
}
