//! The members of qirex's seven enumerations as Rust enums. A member's value is its position in
//! its class's declared order, counted from 0, as in qirex (`OrderStatus::Filled` is 3): a Rust
//! value of these types is always one the class holds.

use crate::abi::EnumClass;

/// A member of one of qirex's enumerations.
///
/// ```
/// use qirex_factory::{EnumClass, Member, OrderStatus};
/// assert_eq!(OrderStatus::Filled.value(), 3);
/// assert_eq!(OrderStatus::PartialFilled.name(), "PartialFilled");
/// assert_eq!(OrderStatus::CLASS, EnumClass::OrderStatus);
/// assert_eq!(OrderStatus::ALL.len(), 6);
/// ```
pub trait Member: Copy + 'static {
    /// The class the member belongs to.
    const CLASS: EnumClass;
    /// Every member of the class, in declared order (the position is the value).
    const ALL: &'static [Self];
    /// The member's value, as a record field or `new_enum` takes it.
    fn value(self) -> i64;
    /// The member's name in qirex (`"PartialFilled"`).
    fn name(self) -> &'static str;
}

macro_rules! members {
    ($($(#[$doc:meta])* $class:ident { $($member:ident = $value:literal),+ $(,)? })+) => {$(
        $(#[$doc])*
        #[repr(u8)]
        #[derive(Clone, Copy, Debug, PartialEq, Eq, Hash, PartialOrd, Ord)]
        pub enum $class {
            $(
                #[doc = concat!("`qirex.", stringify!($class), ".", stringify!($member), "`, ")]
                #[doc = concat!("value ", stringify!($value), ".")]
                $member = $value
            ),+
        }

        impl Member for $class {
            const CLASS: EnumClass = EnumClass::$class;
            const ALL: &'static [Self] = &[$($class::$member),+];

            #[inline]
            fn value(self) -> i64 {
                self as i64
            }

            fn name(self) -> &'static str {
                match self {
                    $($class::$member => stringify!($member)),+
                }
            }
        }

        impl From<$class> for i64 {
            fn from(member: $class) -> i64 {
                member.value()
            }
        }
    )+};
}

members! {
    /// `qirex.RunMode`, 运行模式.
    RunMode { Backtest = 0, Simulation = 1, Live = 2 }
    /// `qirex.TradeKind`, 交易品种.
    TradeKind { Spot = 0, Future = 1 }
    /// `qirex.TradeType`, 交易类型.
    TradeType { Limit = 0, Market = 1 }
    /// `qirex.TradeSide`, 交易方向.
    TradeSide { Long = 0, Short = 1 }
    /// `qirex.OrderStatus`, 订单状态.
    OrderStatus {
        Created = 0, Submitted = 1, PartialFilled = 2, Filled = 3, Canceled = 4, Rejected = 5,
    }
    /// `qirex.CandleInterval`, K线周期.
    CandleInterval { Min1 = 0, Min5 = 1, Min15 = 2, Hour1 = 3, Day1 = 4 }
    /// `qirex.EventType`, 事件类型.
    EventType {
        Initialize = 0, Start = 1, Stop = 2, Daily = 3, Hourly = 4, Minutely = 5, Secondly = 6,
        Tick = 7, QuoteChange = 8, AccountChange = 9, PositionChange = 10, OrderChange = 11,
    }
}
