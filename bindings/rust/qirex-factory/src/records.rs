//! The four records as Rust values: texts as `&str` (UTF-8 by construction), enumeration fields as
//! the member enums (in range by construction), times as seconds and nanoseconds. What the table
//! can still refuse is a time outside the years 1 to 9999 or nanoseconds beyond their range.
//!
//! `to_raw` gives the `#[repr(C)]` struct the table takes; its texts point into the borrowed
//! `&str`s, so it is valid for as long as they are.

use crate::abi::{QirexCandle, QirexOrder, QirexPair, QirexPosition, QirexText, Time};
use crate::members::{CandleInterval, Member, OrderStatus, TradeKind, TradeSide, TradeType};

/// A `qirex.Pair`, 交易对.
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Pair<'a> {
    pub kind: TradeKind,
    pub code: &'a str,
    pub base: &'a str,
    pub quote: &'a str,
    pub min_volume: f64,
    pub min_price: f64,
    pub min_amount: f64,
}

impl Pair<'_> {
    #[inline]
    pub fn to_raw(&self) -> QirexPair {
        QirexPair {
            kind: self.kind.value(),
            code: QirexText::of(self.code),
            base: QirexText::of(self.base),
            quote: QirexText::of(self.quote),
            min_volume: self.min_volume,
            min_price: self.min_price,
            min_amount: self.min_amount,
        }
    }
}

/// A `qirex.Candle`, K线.
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Candle<'a> {
    pub kind: TradeKind,
    pub code: &'a str,
    pub interval: CandleInterval,
    pub open_time: Time,
    pub close_time: Time,
    pub open: f64,
    pub high: f64,
    pub low: f64,
    pub close: f64,
    pub volume: f64,
    pub amount: f64,
    pub trades: i64,
}

impl Candle<'_> {
    #[inline]
    pub fn to_raw(&self) -> QirexCandle {
        QirexCandle {
            kind: self.kind.value(),
            code: QirexText::of(self.code),
            interval: self.interval.value(),
            open_time: self.open_time,
            close_time: self.close_time,
            open: self.open,
            high: self.high,
            low: self.low,
            close: self.close,
            volume: self.volume,
            amount: self.amount,
            trades: self.trades,
        }
    }
}

/// A `qirex.Order`, 订单.
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Order<'a> {
    pub id: &'a str,
    pub kind: TradeKind,
    pub r#type: TradeType,
    pub side: TradeSide,
    pub code: &'a str,
    pub status: OrderStatus,
    pub volume: f64,
    pub price: f64,
    pub filled_volume: f64,
    pub filled_price: f64,
    pub fee: f64,
    pub create_time: Time,
}

impl Order<'_> {
    #[inline]
    pub fn to_raw(&self) -> QirexOrder {
        QirexOrder {
            id: QirexText::of(self.id),
            kind: self.kind.value(),
            r#type: self.r#type.value(),
            side: self.side.value(),
            code: QirexText::of(self.code),
            status: self.status.value(),
            volume: self.volume,
            price: self.price,
            filled_volume: self.filled_volume,
            filled_price: self.filled_price,
            fee: self.fee,
            create_time: self.create_time,
        }
    }
}

/// A `qirex.Position`, 持仓.
#[derive(Clone, Copy, Debug, PartialEq)]
pub struct Position<'a> {
    pub kind: TradeKind,
    pub code: &'a str,
    pub side: TradeSide,
    pub volume: f64,
    pub price: f64,
    pub leverage: i32,
}

impl Position<'_> {
    #[inline]
    pub fn to_raw(&self) -> QirexPosition {
        QirexPosition {
            kind: self.kind.value(),
            code: QirexText::of(self.code),
            side: self.side.value(),
            volume: self.volume,
            price: self.price,
            leverage: self.leverage,
        }
    }
}
