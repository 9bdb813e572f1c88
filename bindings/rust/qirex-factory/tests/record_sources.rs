//! `Factory::new_source` against a table that keeps the sources it is given (tests/fake), whose
//! fill and release the tests then call as qirex would: each batch holds what the Rust source
//! pushed, its texts copied and valid until the next fill; an end, an `Err` and a panic come back
//! as the header says; and the source is dropped exactly once, also when the table fails.

mod fake;

use std::ffi::c_void;
use std::mem::MaybeUninit;
use std::ptr;
use std::sync::atomic::{AtomicUsize, Ordering};
use std::sync::Arc;

use qirex_factory::ffi::{QirexOrder, QirexRecordSource, QirexText, FILL_FAILED};
use qirex_factory::{
    Batch, Order, OrderStatus, RecordKind, RecordSource, Time, TradeKind, TradeSide, TradeType,
};

use fake::{factory, gil};

/// Orders 0 to n - 1, each id a String of its own made in fill and dropped after the push; then
/// what `after` says: the end, an error, or a panic. Counts its drops.
struct Orders {
    n: i64,
    next: i64,
    after: After,
    drops: Arc<AtomicUsize>,
}

#[derive(Clone, Copy)]
enum After {
    End,
    Fail,
    Panic,
    Overfill,
}

impl Drop for Orders {
    fn drop(&mut self) {
        self.drops.fetch_add(1, Ordering::SeqCst);
    }
}

impl RecordSource for Orders {
    type Raw = QirexOrder;

    fn fill(&mut self, batch: &mut Batch<'_, QirexOrder>) -> Result<(), String> {
        if self.next == self.n {
            match self.after {
                After::End => {}
                After::Fail => return Err(format!("feed lost after {} orders", self.n)),
                After::Panic => panic!("the feed's thread died"),
                After::Overfill => {
                    for _ in 0..=batch.capacity() {
                        batch.push(&order(0, "x"));
                    }
                }
            }
        }
        while !batch.is_full() && self.next < self.n {
            let id = format!("订单-{}", self.next);
            batch.push(&order(self.next, &id));
            self.next += 1;
        }
        Ok(())
    }
}

fn order(i: i64, id: &str) -> Order<'_> {
    Order {
        id,
        kind: TradeKind::Future,
        r#type: TradeType::Market,
        side: TradeSide::Short,
        code: if i % 2 == 0 { "" } else { "BTC-USDT" },
        status: OrderStatus::PartialFilled,
        volume: i as f64,
        price: -0.0,
        filled_volume: f64::INFINITY,
        filled_price: 0.5,
        fee: 1e-300,
        create_time: Time { seconds: i - 1, nanoseconds: 999_999_999 },
    }
}

fn text(text: QirexText) -> String {
    if text.data.is_null() {
        assert_eq!(text.size, 0);
        return String::new();
    }
    // SAFETY: the batch's texts are valid until its next fill.
    let bytes = unsafe { std::slice::from_raw_parts(text.data.cast::<u8>(), text.size) };
    String::from_utf8(bytes.to_vec()).unwrap()
}

/// One fill of `source` into room for `capacity` orders, as qirex calls it: the count, the
/// orders written and the error's text.
fn fill(source: &QirexRecordSource, capacity: usize) -> (i64, Vec<String>, String) {
    let mut room = vec![MaybeUninit::<QirexOrder>::uninit(); capacity];
    let mut error = QirexText { data: ptr::null(), size: 0 };
    // SAFETY: as qirex calls it, with room for `capacity` orders.
    let count = unsafe {
        (source.fill.unwrap())(
            source.state,
            room.as_mut_ptr().cast::<c_void>(),
            capacity as i64,
            &mut error,
        )
    };
    let written = room[..count.clamp(0, capacity as i64) as usize]
        .iter()
        // SAFETY: the fill wrote the first `count`.
        .map(|slot| unsafe { slot.assume_init() })
        .map(|o| {
            let time = o.create_time;
            format!(
                "{} {} {} {} {} {} {:?} {:?} {:?} {:?} {:?} {}s {}ns",
                text(o.id),
                o.kind,
                o.r#type,
                o.side,
                text(o.code),
                o.status,
                o.volume,
                o.price,
                o.filled_volume,
                o.filled_price,
                o.fee,
                time.seconds,
                time.nanoseconds
            )
        })
        .collect();
    (count, written, text(error))
}

fn made(n: i64, after: After) -> (QirexRecordSource, Arc<AtomicUsize>) {
    let drops = Arc::new(AtomicUsize::new(0));
    let source = Orders { n, next: 0, after, drops: drops.clone() };
    drop(factory().new_source(gil(), source).expect("the stand-in makes it"));
    assert_eq!(fake::given(), [("new_source", vec![("kind", "2".to_string())])]);
    let [kept]: [QirexRecordSource; 1] = fake::sources().try_into().unwrap();
    assert_eq!(kept.kind, RecordKind::Order.number());
    (kept, drops)
}

fn release(source: QirexRecordSource) {
    // SAFETY: once, as the capsule's destructor calls it.
    unsafe { (source.release.unwrap())(source.state) }
}

#[test]
fn each_batch_holds_what_was_pushed_until_the_end() {
    let (source, drops) = made(5, After::End);
    let (count, first, error) = fill(&source, 3);
    assert_eq!((count, error.as_str()), (3, ""));
    assert_eq!(
        first,
        [
            "订单-0 1 1 1  2 0.0 -0.0 inf 0.5 1e-300 -1s 999999999ns",
            "订单-1 1 1 1 BTC-USDT 2 1.0 -0.0 inf 0.5 1e-300 0s 999999999ns",
            "订单-2 1 1 1  2 2.0 -0.0 inf 0.5 1e-300 1s 999999999ns",
        ]
    );
    let (count, rest, _) = fill(&source, 3);
    assert_eq!((count, rest.len()), (2, 2));
    assert!(rest[1].starts_with("订单-4 "), "{rest:?}");
    assert_eq!(fill(&source, 3).0, 0, "the end");
    assert_eq!(drops.load(Ordering::SeqCst), 0);
    release(source);
    assert_eq!(drops.load(Ordering::SeqCst), 1, "dropped once, at the release");
}

#[test]
fn an_error_or_a_panic_fails_the_fill_with_its_text() {
    let cases = [
        (After::Fail, "feed lost after 2 orders"),
        (After::Panic, "the record source panicked: the feed's thread died"),
        (After::Overfill, "the record source panicked: a record pushed into a full batch of 4"),
    ];
    for (after, message) in cases {
        let (source, drops) = made(2, after);
        assert_eq!(fill(&source, 4).0, 2);
        let (count, written, error) = fill(&source, 4);
        assert_eq!((count, error.as_str()), (FILL_FAILED, message));
        assert!(written.is_empty());
        release(source);
        assert_eq!(drops.load(Ordering::SeqCst), 1, "{message}");
    }
}

#[test]
fn a_source_the_table_refuses_is_dropped_at_once() {
    let drops = Arc::new(AtomicUsize::new(0));
    fake::makers_fail(true);
    let made = factory()
        .new_source(gil(), Orders { n: 1, next: 0, after: After::End, drops: drops.clone() });
    fake::makers_fail(false);
    assert!(made.is_err());
    assert_eq!(drops.load(Ordering::SeqCst), 1);
    assert!(fake::sources().is_empty());
    let _ = fake::given();
}
