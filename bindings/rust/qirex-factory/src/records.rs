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
    /// Spot or future (交易品种).
    pub kind: TradeKind,
    /// The code the pair trades under, such as `"BTCUSDT"` (交易代码).
    pub code: &'a str,
    /// The base currency (基础货币).
    pub base: &'a str,
    /// The quote currency (计价货币).
    pub quote: &'a str,
    /// The smallest volume an order may have (最小下单数量).
    pub min_volume: f64,
    /// The smallest price an order may have (最小下单价格).
    pub min_price: f64,
    /// The smallest amount an order may have (最小下单金额).
    pub min_amount: f64,
}

impl Pair<'_> {
    /// The C struct of this pair, its texts pointing into `self`'s.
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
    /// Spot or future (交易品种).
    pub kind: TradeKind,
    /// The code the candle's pair trades under (交易代码).
    pub code: &'a str,
    /// The time the candle spans (K线周期).
    pub interval: CandleInterval,
    /// When the candle opened (开盘时间).
    pub open_time: Time,
    /// When the candle closed (收盘时间).
    pub close_time: Time,
    /// The opening price (开盘价).
    pub open: f64,
    /// The highest price (最高价).
    pub high: f64,
    /// The lowest price (最低价).
    pub low: f64,
    /// The closing price (收盘价).
    pub close: f64,
    /// The volume traded (成交量).
    pub volume: f64,
    /// The amount traded, volume times price (成交额).
    pub amount: f64,
    /// The number of trades (交易笔数).
    pub trades: i64,
}

impl Candle<'_> {
    /// The C struct of this candle, its text pointing into `self`'s.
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
    /// The order's id (订单ID).
    pub id: &'a str,
    /// Spot or future (交易品种).
    pub kind: TradeKind,
    /// Limit or market (交易类型).
    pub r#type: TradeType,
    /// Long or short (交易方向).
    pub side: TradeSide,
    /// The code of the pair the order trades (交易代码).
    pub code: &'a str,
    /// Where the order stands (订单状态).
    pub status: OrderStatus,
    /// The volume ordered (下单数量).
    pub volume: f64,
    /// The price ordered (下单价格).
    pub price: f64,
    /// The volume filled so far (已成交数量).
    pub filled_volume: f64,
    /// The average price of what was filled (已成交均价).
    pub filled_price: f64,
    /// The fee paid (交易手续费).
    pub fee: f64,
    /// When the order was placed (下单时间).
    pub create_time: Time,
}

impl Order<'_> {
    /// The C struct of this order, its texts pointing into `self`'s.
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
    /// Spot or future (交易品种).
    pub kind: TradeKind,
    /// The code of the pair held (交易代码).
    pub code: &'a str,
    /// Long or short (交易方向).
    pub side: TradeSide,
    /// The volume held (持仓数量).
    pub volume: f64,
    /// The average price of what is held (持仓均价).
    pub price: f64,
    /// The leverage (杠杆倍率).
    pub leverage: i32,
}

impl Position<'_> {
    /// The C struct of this position, its text pointing into `self`'s.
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
