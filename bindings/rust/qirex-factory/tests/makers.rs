//! The safe makers against a table whose functions keep what they are given (tests/fake): every
//! Rust value lands in its C field, texts point to their bytes, what a maker returns is released
//! once when dropped and never when handed on, and a null from the table is `ExceptionSet`.

mod fake;

use qirex_factory::{
    Candle, CandleInterval, EnumClass, EventType, ExceptionSet, Factory, Order, OrderStatus, Owned,
    Pair, Position, RunMode, Time, TradeKind, TradeSide, TradeType,
};

use fake::{factory, gil};

type Made = Result<Owned<'static>, ExceptionSet>;
type Maker = Box<dyn Fn(Factory) -> Made>;

fn fields(pairs: &[(&'static str, &str)]) -> Vec<(&'static str, String)> {
    pairs.iter().map(|&(name, value)| (name, value.to_string())).collect()
}

/// Each record made through the factory, and what its C fields must hold. Values are distinct
/// where the types allow; the two orders between them tell every two enumeration fields apart.
fn cases() -> Vec<(Maker, fake::Given)> {
    vec![
        (
            Box::new(|f: Factory| {
                f.new_pair(
                    gil(),
                    &Pair {
                        kind: TradeKind::Future,
                        code: "BTCUSDT",
                        base: "BTC",
                        quote: "日本円 \0 €𝄞",
                        min_volume: 0.0001,
                        min_price: -0.0,
                        min_amount: f64::NAN,
                    },
                )
            }),
            (
                "new_pair",
                fields(&[
                    ("kind", "1"),
                    ("code", "BTCUSDT"),
                    ("base", "BTC"),
                    ("quote", "日本円 \0 €𝄞"),
                    ("min_volume", "0.0001"),
                    ("min_price", "-0.0"),
                    ("min_amount", "NaN"),
                ]),
            ),
        ),
        (
            Box::new(|f: Factory| {
                f.new_candle(
                    gil(),
                    &Candle {
                        kind: TradeKind::Spot,
                        code: "",
                        interval: CandleInterval::Hour1,
                        open_time: Time { seconds: 1_709_056_800, nanoseconds: 0 },
                        close_time: Time { seconds: 1_709_060_399, nanoseconds: 999_000_000 },
                        open: 1.5,
                        high: 2.5,
                        low: 0.5,
                        close: 2.0,
                        volume: 3.25,
                        amount: 6.5,
                        trades: -7,
                    },
                )
            }),
            (
                "new_candle",
                fields(&[
                    ("kind", "0"),
                    ("code", ""),
                    ("interval", "3"),
                    ("open_time", "1709056800s 0ns"),
                    ("close_time", "1709060399s 999000000ns"),
                    ("open", "1.5"),
                    ("high", "2.5"),
                    ("low", "0.5"),
                    ("close", "2.0"),
                    ("volume", "3.25"),
                    ("amount", "6.5"),
                    ("trades", "-7"),
                ]),
            ),
        ),
        (
            Box::new(|f: Factory| f.new_order(gil(), &order(TradeKind::Future, TradeType::Limit))),
            ("new_order", order_fields("1", "0")),
        ),
        (
            Box::new(|f: Factory| f.new_order(gil(), &order(TradeKind::Spot, TradeType::Market))),
            ("new_order", order_fields("0", "1")),
        ),
        (
            Box::new(|f: Factory| {
                f.new_position(
                    gil(),
                    &Position {
                        kind: TradeKind::Future,
                        code: "x",
                        side: TradeSide::Short,
                        volume: 1.25,
                        price: 2.75,
                        leverage: -20,
                    },
                )
            }),
            (
                "new_position",
                fields(&[
                    ("kind", "1"),
                    ("code", "x"),
                    ("side", "1"),
                    ("volume", "1.25"),
                    ("price", "2.75"),
                    ("leverage", "-20"),
                ]),
            ),
        ),
        (
            Box::new(|f: Factory| f.new_enum(gil(), OrderStatus::Filled)),
            ("new_enum", fields(&[("enum_class", "4"), ("value", "3")])),
        ),
        (
            Box::new(|f: Factory| f.new_enum(gil(), RunMode::Live)),
            ("new_enum", fields(&[("enum_class", "0"), ("value", "2")])),
        ),
        (
            Box::new(|f: Factory| f.new_enum(gil(), EventType::OrderChange)),
            ("new_enum", fields(&[("enum_class", "6"), ("value", "11")])),
        ),
        (
            Box::new(|f: Factory| f.new_enum_value(gil(), EnumClass::CandleInterval, -9)),
            ("new_enum", fields(&[("enum_class", "5"), ("value", "-9")])),
        ),
    ]
}

fn order(kind: TradeKind, r#type: TradeType) -> Order<'static> {
    Order {
        id: "ключ-1",
        kind,
        r#type,
        side: TradeSide::Short,
        code: "ETHUSDT",
        status: OrderStatus::PartialFilled,
        volume: 1.5,
        price: 2.5,
        filled_volume: 3.5,
        filled_price: 4.5,
        fee: 5.5,
        create_time: Time { seconds: -1, nanoseconds: 1_999_999_999 },
    }
}

fn order_fields(kind: &str, r#type: &str) -> Vec<(&'static str, String)> {
    fields(&[
        ("id", "ключ-1"),
        ("kind", kind),
        ("type", r#type),
        ("side", "1"),
        ("code", "ETHUSDT"),
        ("status", "2"),
        ("volume", "1.5"),
        ("price", "2.5"),
        ("filled_volume", "3.5"),
        ("filled_price", "4.5"),
        ("fee", "5.5"),
        ("create_time", "-1s 1999999999ns"),
    ])
}

#[test]
fn every_value_lands_in_its_c_field() {
    let factory = factory();
    fake::makers_fail(false);
    for (make, want) in cases() {
        let made = make(factory).unwrap_or_else(|_| panic!("{}: failed", want.0));
        assert_eq!(fake::given(), [want]);
        let address = made.as_ptr() as usize;
        assert_eq!(fake::released(), [], "kept while it lives");
        drop(made);
        assert_eq!(fake::released(), [address], "released once, when dropped");
    }
}

#[test]
fn a_made_object_handed_on_is_not_released() {
    let factory = factory();
    fake::makers_fail(false);
    let made = factory.new_enum(gil(), RunMode::Live).unwrap();
    let address = made.as_ptr() as usize;
    assert_eq!(made.into_ptr() as usize, address);
    assert_eq!(fake::released(), []);
}

#[test]
fn a_null_from_the_table_is_exception_set() {
    let factory = factory();
    fake::makers_fail(true);
    for (make, want) in cases() {
        assert!(matches!(make(factory), Err(ExceptionSet { .. })), "{}", want.0);
        assert_eq!(fake::given().len(), 1, "{}: called once", want.0);
    }
    assert_eq!(fake::released(), [], "nothing made, nothing released");
}
