//! The engine's own work, without Python: reading the rows of 30-minute candles and folding them
//! into hourly bars, as examples/engine/engine.cpp does (its comparisons and sums in its order,
//! so that both engines make bit-identical bars), each bar made a qirex.Candle's fields; and the
//! made-up series of `make_candles`. Both Rust engines share it (examples/pyo3_engine/ too).

use std::str::FromStr;

use qirex_factory::{Candle, CandleInterval, Time, TradeKind};

pub const HOUR_MS: i64 = 3_600_000;

/// A row of the file: `open_ms,open,high,low,close,volume`.
pub struct Row {
    pub open_ms: i64,
    pub open: f64,
    pub high: f64,
    pub low: f64,
    pub close: f64,
    pub volume: f64,
}

/// The row in `line`, or None when the line is not one.
pub fn parse_row(line: &str) -> Option<Row> {
    let mut fields = line.split(',');
    let open_ms = number(fields.next()?)?;
    let mut next = || number(fields.next()?);
    let row = Row {
        open_ms,
        open: next()?,
        high: next()?,
        low: next()?,
        close: next()?,
        volume: next()?,
    };
    fields.next().is_none().then_some(row)
}

/// A number as std::from_chars reads it for the C++ engine: no sign but '-'.
fn number<T: FromStr>(text: &str) -> Option<T> {
    if text.starts_with('+') {
        return None;
    }
    text.parse().ok()
}

/// An hourly bar being filled from the rows of its hour.
#[derive(Default)]
pub struct HourlyBar {
    pub hour: i64, // floor(open_ms / HOUR_MS)
    pub rows: u32,
    pub open: f64,
    pub high: f64,
    pub low: f64,
    pub close: f64,
    pub volume: f64,
    pub amount: f64,
}

impl HourlyBar {
    pub fn add(&mut self, row: &Row) {
        if self.rows == 0 {
            (self.open, self.high, self.low) = (row.open, row.high, row.low);
        }
        self.rows += 1;
        if self.high < row.high {
            self.high = row.high; // std::max
        }
        if row.low < self.low {
            self.low = row.low; // std::min
        }
        self.close = row.close;
        self.volume += row.volume;
        // estimated: the sample has no turnover
        self.amount += row.volume * (row.high + row.low + row.close) / 3.0;
    }
}

// docs: begin (docs/engines.md, "From Rust", shows these lines; tests/python/test_docs.py checks)
impl HourlyBar {
    /// The bar as the fields of a qirex.Candle of `code`.
    pub fn candle<'a>(&self, code: &'a str) -> Candle<'a> {
        let open = self.hour * (HOUR_MS / 1000);
        Candle {
            kind: TradeKind::Spot,
            code,
            interval: CandleInterval::Hour1,
            open_time: Time { seconds: open, nanoseconds: 0 },
            // the last millisecond of the hour
            close_time: Time { seconds: open + 3599, nanoseconds: 999_000_000 },
            open: self.open,
            high: self.high,
            low: self.low,
            close: self.close,
            volume: self.volume,
            amount: self.amount,
            trades: 0, // the sample carries no trade counts
        }
    }
}
// docs: end

/// Candle `i` of the made-up hourly series of `make_candles`, from 2024-01-01T00:00:00Z on (the
/// same as the C++ engine's).
pub fn series_candle(code: &str, i: i64) -> Candle<'_> {
    const START: i64 = 1_704_067_200; // 2024-01-01T00:00:00Z
    let open = 40_000.0 + (i % 1000) as f64 * 0.5;
    let volume = 1.0 + (i % 7) as f64;
    let close = open + 3.0;
    Candle {
        kind: TradeKind::Spot,
        code,
        interval: CandleInterval::Hour1,
        open_time: Time { seconds: START + 3600 * i, nanoseconds: 0 },
        close_time: Time { seconds: START + 3600 * i + 3599, nanoseconds: 999_000_000 },
        open,
        high: open + 12.5,
        low: open - 7.25,
        close,
        volume,
        amount: volume * close,
        trades: i,
    }
}
