//! The engine's records as record sources, which Python reads in batches with
//! qirex_factory.read: the candles of make_candles and a series of orders, the same as the C++
//! engine's candle_source and order_source. Nothing here touches Python: each fill runs without
//! the GIL, and qirex drops the source when Python drops its capsule.

use std::fmt::Write;

use qirex_factory::ffi::{QirexCandle, QirexOrder};
use qirex_factory::{
    Batch, Member, Order, OrderStatus, RecordSource, Time, TradeKind, TradeSide, TradeType,
};

use crate::bars::series_candle;

// docs: begin (docs/engines.md, "In batches", shows these lines; tests/python/test_docs.py checks)
/// The first `n` candles of the made-up series, as a record source.
pub struct Candles {
    pub code: String,
    pub n: i64,
    pub next: i64,
}

impl RecordSource for Candles {
    type Raw = QirexCandle;

    /// Pushes the next candles into qirex's batch, without the GIL; none once all n are out,
    /// which ends the source.
    fn fill(&mut self, batch: &mut Batch<'_, QirexCandle>) -> Result<(), String> {
        while !batch.is_full() && self.next < self.n {
            batch.push(&series_candle(&self.code, self.next)); // its text is copied
            self.next += 1;
        }
        Ok(())
    }
}
// docs: end

/// The first `n` orders of the made-up series, as a record source.
pub struct Orders {
    pub code: String,
    pub n: i64,
    pub next: i64,
    pub id: String, // each order's id, written again for the next
}

impl RecordSource for Orders {
    type Raw = QirexOrder;

    fn fill(&mut self, batch: &mut Batch<'_, QirexOrder>) -> Result<(), String> {
        while !batch.is_full() && self.next < self.n {
            self.id.clear();
            write!(self.id, "order-{}", self.next).map_err(|error| error.to_string())?;
            batch.push(&series_order(&self.code, self.next, &self.id));
            self.next += 1;
        }
        Ok(())
    }
}

/// Order `i` of the made-up series of `order_source`, one a minute from 2024-01-01T00:00:00Z on,
/// its id `id` (`"order-<i>"`): the same as the C++ engine's.
pub fn series_order<'a>(code: &'a str, i: i64, id: &'a str) -> Order<'a> {
    const START: i64 = 1_704_067_200; // 2024-01-01T00:00:00Z
    let volume = 1.0 + (i % 5) as f64 * 0.25;
    let price = 40_000.0 + (i % 1000) as f64 * 0.5;
    let filled_volume = volume / 2.0;
    let filled_price = price - 1.5;
    Order {
        id,
        kind: TradeKind::ALL[(i % 2) as usize],
        r#type: TradeType::ALL[(i / 2 % 2) as usize],
        side: TradeSide::ALL[(i / 4 % 2) as usize],
        code,
        status: OrderStatus::ALL[(i % 6) as usize],
        volume,
        price,
        filled_volume,
        filled_price,
        fee: filled_volume * filled_price * 0.001,
        create_time: Time { seconds: START + 60 * i, nanoseconds: (i % 1000) as u32 * 1_000_000 },
    }
}
