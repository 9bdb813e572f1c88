//! Record sources (C ABI 1.1) in safe Rust: an engine implements [`RecordSource`], whose `fill`
//! pushes Rust records into a [`Batch`], and [`Factory::new_source`](crate::Factory::new_source)
//! makes the capsule that Python reads with `qirex_factory.read`. qirex calls `fill` without the
//! GIL, from the thread that reads the source, and drops the source once Python drops the
//! capsule.
//!
//! The texts of the records pushed are copied into the batch's own memory, so a record may
//! borrow anything that lives through the `push`: the header wants the texts to stay valid until
//! the next fill, and the batch keeps its copies until then.

use std::ffi::c_void;
use std::mem::MaybeUninit;
use std::panic::{self, AssertUnwindSafe};
use std::ptr;

use crate::abi::{
    QirexCandle, QirexOrder, QirexPair, QirexPosition, QirexRecordSource, QirexText, RecordKind,
    FILL_FAILED,
};
use crate::records::{Candle, Order, Pair, Position};

mod sealed {
    pub trait Sealed {}
}

/// One of the four `#[repr(C)]` record structs, which a source's batch holds: its record kind.
pub trait RawRecord: Copy + sealed::Sealed {
    /// The kind whose struct this is.
    const KIND: RecordKind;
}

macro_rules! raw_records {
    ($($raw:ident: $kind:ident),+) => {$(
        impl sealed::Sealed for $raw {}
        impl RawRecord for $raw {
            const KIND: RecordKind = RecordKind::$kind;
        }
    )+};
}
raw_records!(QirexPair: Pair, QirexCandle: Candle, QirexOrder: Order, QirexPosition: Position);

/// One of the four records as Rust values ([`Candle`] and the others): what [`Batch::push`]
/// takes.
pub trait Record: sealed::Sealed {
    /// The struct the record is written as.
    type Raw: RawRecord;
    /// The struct, its texts copied into `texts`.
    fn raw_in(&self, texts: &mut Texts) -> Self::Raw;
}

impl sealed::Sealed for Pair<'_> {}
impl Record for Pair<'_> {
    type Raw = QirexPair;
    fn raw_in(&self, texts: &mut Texts) -> QirexPair {
        QirexPair {
            code: texts.copy(self.code),
            base: texts.copy(self.base),
            quote: texts.copy(self.quote),
            ..self.to_raw()
        }
    }
}

impl sealed::Sealed for Candle<'_> {}
impl Record for Candle<'_> {
    type Raw = QirexCandle;
    fn raw_in(&self, texts: &mut Texts) -> QirexCandle {
        QirexCandle { code: texts.copy(self.code), ..self.to_raw() }
    }
}

impl sealed::Sealed for Order<'_> {}
impl Record for Order<'_> {
    type Raw = QirexOrder;
    fn raw_in(&self, texts: &mut Texts) -> QirexOrder {
        QirexOrder { id: texts.copy(self.id), code: texts.copy(self.code), ..self.to_raw() }
    }
}

impl sealed::Sealed for Position<'_> {}
impl Record for Position<'_> {
    type Raw = QirexPosition;
    fn raw_in(&self, texts: &mut Texts) -> QirexPosition {
        QirexPosition { code: texts.copy(self.code), ..self.to_raw() }
    }
}

/// The copies of a batch's texts, kept until the next fill: chunks that never grow once made, so
/// that a copy stays where it is.
#[derive(Debug, Default)]
pub struct Texts {
    chunks: Vec<Vec<u8>>,
    current: usize, // the chunk copies go into now
}

/// The bytes of a chunk, unless a text needs more.
const CHUNK: usize = 64 * 1024;

impl Texts {
    /// A copy of `text`, valid until [`clear`](Texts::clear) or the drop.
    pub fn copy(&mut self, text: &str) -> QirexText {
        if text.is_empty() {
            return QirexText { data: ptr::null(), size: 0 };
        }
        while self.current < self.chunks.len() {
            let chunk = &self.chunks[self.current];
            if chunk.capacity() - chunk.len() >= text.len() {
                break;
            }
            self.current += 1;
        }
        if self.current == self.chunks.len() {
            self.chunks.push(Vec::with_capacity(CHUNK.max(text.len())));
        }
        let chunk = &mut self.chunks[self.current];
        let start = chunk.len();
        chunk.extend_from_slice(text.as_bytes()); // within the capacity: the chunk stays put
        QirexText { data: chunk[start..].as_ptr().cast(), size: text.len() }
    }

    /// Forgets every copy, keeping the chunks for the next ones.
    pub fn clear(&mut self) {
        self.chunks.iter_mut().for_each(Vec::clear);
        self.current = 0;
    }
}

/// The records one fill hands over: room for a number of them that qirex chooses
/// ([`capacity`](Batch::capacity)), filled from the front by [`push`](Batch::push).
#[derive(Debug)]
pub struct Batch<'a, R: RawRecord> {
    records: &'a mut [MaybeUninit<R>],
    len: usize,
    texts: &'a mut Texts,
}

impl<'a, R: RawRecord> Batch<'a, R> {
    /// How many records the batch has room for (at least 1).
    pub fn capacity(&self) -> usize {
        self.records.len()
    }

    /// How many records were pushed.
    pub fn len(&self) -> usize {
        self.len
    }

    /// Whether none was.
    pub fn is_empty(&self) -> bool {
        self.len == 0
    }

    /// Whether there is no room for another.
    pub fn is_full(&self) -> bool {
        self.len == self.records.len()
    }

    /// Adds `record` at the end; its texts are copied, so it need borrow them only through the
    /// call. Panics when the batch is full (the fill then fails with the panic's message).
    pub fn push<T: Record<Raw = R>>(&mut self, record: &T) {
        assert!(!self.is_full(), "a record pushed into a full batch of {}", self.capacity());
        self.records[self.len] = MaybeUninit::new(record.raw_in(self.texts));
        self.len += 1;
    }
}

/// An engine's source of records of one kind, which
/// [`Factory::new_source`](crate::Factory::new_source) hands to Python as a capsule for
/// `qirex_factory.read`.
///
/// ```
/// use qirex_factory::ffi::QirexPosition;
/// use qirex_factory::{Batch, Position, RecordSource, TradeKind, TradeSide};
///
/// /// Every position of a book, once.
/// struct Book {
///     held: Vec<(String, f64)>,
/// }
///
/// impl RecordSource for Book {
///     type Raw = QirexPosition;
///     fn fill(&mut self, batch: &mut Batch<'_, QirexPosition>) -> Result<(), String> {
///         while !batch.is_full() {
///             let (code, volume) = match self.held.pop() {
///                 Some(position) => position,
///                 None => break,
///             };
///             batch.push(&Position {
///                 kind: TradeKind::Future,
///                 code: &code, // copied: the String may go
///                 side: TradeSide::Long,
///                 volume,
///                 price: 0.0,
///                 leverage: 1,
///             });
///         }
///         Ok(()) // a batch left empty ends the source
///     }
/// }
/// ```
pub trait RecordSource: Send + 'static {
    /// The struct of the records it hands over: [`QirexCandle`](crate::ffi::QirexCandle) for
    /// candles, and so on.
    type Raw: RawRecord;

    /// Pushes the next records into `batch`, up to its capacity; a batch left empty ends the
    /// source, and fill is not called again. An `Err` fails the read: Python raises
    /// `RuntimeError` with its text. Called without the GIL (it may block, waiting for data, while
    /// Python runs), from the thread that reads the source, never from two at once; a panic is
    /// caught and fails the read as an `Err` would.
    fn fill(&mut self, batch: &mut Batch<'_, Self::Raw>) -> Result<(), String>;
}

/// What the capsule's state points to: the source, its texts and its last failure's message.
struct Held<S> {
    source: S,
    texts: Texts,
    message: String,
}

/// The text of a panic's payload.
fn panic_text(payload: &(dyn std::any::Any + Send)) -> &str {
    payload
        .downcast_ref::<&str>()
        .copied()
        .or_else(|| payload.downcast_ref::<String>().map(String::as_str))
        .unwrap_or("a panic without a message")
}

/// The source's fill, as the header's C function.
unsafe extern "C" fn fill<S: RecordSource>(
    state: *mut c_void,
    records: *mut c_void,
    capacity: i64,
    error: *mut QirexText,
) -> i64 {
    // SAFETY: `state` is the Held<S> of new_source, which only this fill and release use, never
    // at once; `records` has room for `capacity` structs of the kind.
    let held = &mut *state.cast::<Held<S>>();
    held.texts.clear(); // the last batch's texts are Python's copies by now
    let slots = std::slice::from_raw_parts_mut(
        records.cast::<MaybeUninit<S::Raw>>(),
        usize::try_from(capacity).unwrap_or(0),
    );
    let mut batch = Batch { records: slots, len: 0, texts: &mut held.texts };
    let source = &mut held.source;
    let filled = panic::catch_unwind(AssertUnwindSafe(|| {
        source.fill(&mut batch)?;
        Ok(batch.len)
    }));
    held.message = match filled {
        Ok(Ok(count)) => return count as i64,
        Ok(Err(message)) => message,
        Err(payload) => format!("the record source panicked: {}", panic_text(&*payload)),
    };
    *error = QirexText::of(&held.message); // valid until the next fill or the release
    FILL_FAILED
}

/// Drops the source, once.
unsafe extern "C" fn release<S: RecordSource>(state: *mut c_void) {
    // SAFETY: `state` is the Box of new_source, released exactly once. A panic in a Drop must
    // not unwind into C.
    let held = Box::from_raw(state.cast::<Held<S>>());
    let _ = panic::catch_unwind(AssertUnwindSafe(move || drop(held)));
}

/// The header's source for `source`, its state a new Box that `release` drops.
pub(crate) fn raw_source<S: RecordSource>(source: S) -> QirexRecordSource {
    let held = Box::new(Held { source, texts: Texts::default(), message: String::new() });
    QirexRecordSource {
        kind: S::Raw::KIND.number(),
        state: Box::into_raw(held).cast(),
        fill: Some(fill::<S>),
        release: Some(release::<S>),
    }
}
