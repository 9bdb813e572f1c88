//! A stand-in for the interpreter and for qirex's table, without Python: the C-API functions of
//! `CApi` over objects that are names, which keep the one pending exception and log every call;
//! and tables whose makers keep what they were given.

#![allow(dead_code)] // each test file uses its own part

use std::cell::{Cell, RefCell};
use std::ffi::{c_char, c_int, c_void, CStr};
use std::ptr;

use qirex_factory::{
    CApi, PyObject, QirexCandle, QirexFactoryAPI, QirexOrder, QirexPair, QirexPosition, QirexText,
    QirexTime,
};

/// An object of the stand-in interpreter: its name (an exception's is its message too).
#[derive(Debug)]
pub struct Obj(pub String);

/// A new object that lives to the end of the test process.
pub fn object(name: &str) -> *mut Obj {
    Box::leak(Box::new(Obj(name.to_string())))
}

/// The object's name, or NULL.
pub fn name(object: *mut Obj) -> String {
    if object.is_null() {
        "NULL".to_string()
    } else {
        // SAFETY: every non-null object of these tests comes from `object`.
        unsafe { (*object).0.clone() }
    }
}

thread_local! {
    static LOG: RefCell<Vec<String>> = const { RefCell::new(Vec::new()) };
    static PENDING: Cell<[*mut Obj; 3]> = const { Cell::new([ptr::null_mut(); 3]) };
    /// What PyCapsule_Import returns; null raises PENDING_ON_FAILURE.
    static CAPSULE: Cell<*mut c_void> = const { Cell::new(ptr::null_mut()) };
    static PENDING_ON_FAILURE: Cell<[*mut Obj; 3]> = const { Cell::new([ptr::null_mut(); 3]) };
}

fn log(line: String) {
    LOG.with(|log| log.borrow_mut().push(line));
}

/// The calls so far, and the log emptied.
pub fn calls() -> Vec<String> {
    LOG.with(|log| std::mem::take(&mut *log.borrow_mut()))
}

/// The pending exception: type, value and traceback, by name.
pub fn pending() -> [String; 3] {
    PENDING.with(|pending| pending.get()).map(name)
}

/// PyCapsule_Import returns `table`; or, when it is null, fails with `exception` pending.
pub fn capsule_import_gives(table: *const c_void, exception: [*mut Obj; 3]) {
    CAPSULE.with(|capsule| capsule.set(table.cast_mut()));
    PENDING_ON_FAILURE.with(|pending| pending.set(exception));
}

unsafe extern "C" fn capsule_import(capsule_name: *const c_char, no_block: c_int) -> *mut c_void {
    let capsule_name = CStr::from_ptr(capsule_name).to_str().unwrap();
    log(format!("PyCapsule_Import({capsule_name}, {no_block})"));
    let table = CAPSULE.with(|capsule| capsule.get());
    if table.is_null() {
        PENDING.with(|pending| pending.set(PENDING_ON_FAILURE.with(|failure| failure.get())));
    }
    table
}

unsafe extern "C" fn err_fetch(kind: *mut *mut Obj, value: *mut *mut Obj, tb: *mut *mut Obj) {
    let [k, v, t] = PENDING.with(|pending| pending.replace([ptr::null_mut(); 3]));
    log(format!("PyErr_Fetch -> {}, {}, {}", name(k), name(v), name(t)));
    (*kind, *value, *tb) = (k, v, t);
}

unsafe extern "C" fn err_normalize(kind: *mut *mut Obj, value: *mut *mut Obj, tb: *mut *mut Obj) {
    log(format!("PyErr_NormalizeException({}, {}, {})", name(*kind), name(*value), name(*tb)));
}

unsafe extern "C" fn err_restore(kind: *mut Obj, value: *mut Obj, tb: *mut Obj) {
    log(format!("PyErr_Restore({}, {}, {})", name(kind), name(value), name(tb)));
    PENDING.with(|pending| pending.set([kind, value, tb]));
}

unsafe extern "C" fn err_set_string(kind: *mut Obj, message: *const c_char) {
    let message = CStr::from_ptr(message).to_str().unwrap();
    log(format!("PyErr_SetString({}, {message:?})", name(kind)));
    let value = object(&format!("{}({message:?})", name(kind)));
    PENDING.with(|pending| pending.set([kind, value, ptr::null_mut()]));
}

unsafe extern "C" fn set_cause(exception: *mut Obj, cause: *mut Obj) {
    log(format!("PyException_SetCause({}, {})", name(exception), name(cause)));
}

unsafe extern "C" fn set_context(exception: *mut Obj, context: *mut Obj) {
    log(format!("PyException_SetContext({}, {})", name(exception), name(context)));
}

unsafe extern "C" fn set_traceback(exception: *mut Obj, traceback: *mut Obj) -> c_int {
    log(format!("PyException_SetTraceback({}, {})", name(exception), name(traceback)));
    0
}

unsafe extern "C" fn inc_ref(object: *mut Obj) {
    log(format!("Py_IncRef({})", name(object)));
}

unsafe extern "C" fn dec_ref(object: *mut Obj) {
    log(format!("Py_DecRef({})", name(object)));
}

/// The stand-in C API, whose ImportError class is `import_error`.
pub fn c_api(import_error: *mut Obj) -> CApi<Obj> {
    CApi {
        PyCapsule_Import: capsule_import,
        PyErr_Fetch: err_fetch,
        PyErr_NormalizeException: err_normalize,
        PyErr_Restore: err_restore,
        PyErr_SetString: err_set_string,
        PyException_SetCause: set_cause,
        PyException_SetContext: set_context,
        PyException_SetTraceback: set_traceback,
        Py_IncRef: inc_ref,
        Py_DecRef: dec_ref,
        PyExc_ImportError: import_error,
    }
}

// --- the table ---

/// What one maker was given: its name, then each field of the C struct by its C name, as text
/// (numbers as `{:?}` writes them, so that -0.0 and NaN show; texts as the str they point to).
pub type Given = (&'static str, Vec<(&'static str, String)>);

thread_local! {
    static GIVEN: RefCell<Vec<Given>> = const { RefCell::new(Vec::new()) };
    static FAIL: Cell<bool> = const { Cell::new(false) };
}

/// What the makers were given since the last call.
pub fn given() -> Vec<Given> {
    GIVEN.with(|given| std::mem::take(&mut *given.borrow_mut()))
}

/// From now on the makers fail (return null) or succeed.
pub fn makers_fail(fail: bool) {
    FAIL.with(|flag| flag.set(fail));
}

/// What a maker returns when it succeeds.
pub fn made_object() -> *mut PyObject {
    ptr::addr_of!(MADE).cast_mut().cast()
}
static MADE: u8 = 0;

fn text(text: QirexText) -> String {
    // SAFETY: the makers are called with texts that borrow live strs.
    let bytes = unsafe { std::slice::from_raw_parts(text.data.cast::<u8>(), text.size) };
    String::from_utf8(bytes.to_vec()).unwrap()
}

fn time(time: QirexTime) -> String {
    format!("{}s {}ns", time.seconds, time.nanoseconds)
}

fn keep(maker: &'static str, fields: Vec<(&'static str, String)>) -> *mut PyObject {
    GIVEN.with(|all| all.borrow_mut().push((maker, fields)));
    if FAIL.with(|fail| fail.get()) {
        ptr::null_mut()
    } else {
        made_object()
    }
}

unsafe extern "C" fn new_pair(f: *const QirexPair) -> *mut PyObject {
    let f = &*f;
    keep(
        "new_pair",
        vec![
            ("kind", format!("{:?}", f.kind)),
            ("code", text(f.code)),
            ("base", text(f.base)),
            ("quote", text(f.quote)),
            ("min_volume", format!("{:?}", f.min_volume)),
            ("min_price", format!("{:?}", f.min_price)),
            ("min_amount", format!("{:?}", f.min_amount)),
        ],
    )
}

unsafe extern "C" fn new_candle(f: *const QirexCandle) -> *mut PyObject {
    let f = &*f;
    keep(
        "new_candle",
        vec![
            ("kind", format!("{:?}", f.kind)),
            ("code", text(f.code)),
            ("interval", format!("{:?}", f.interval)),
            ("open_time", time(f.open_time)),
            ("close_time", time(f.close_time)),
            ("open", format!("{:?}", f.open)),
            ("high", format!("{:?}", f.high)),
            ("low", format!("{:?}", f.low)),
            ("close", format!("{:?}", f.close)),
            ("volume", format!("{:?}", f.volume)),
            ("amount", format!("{:?}", f.amount)),
            ("trades", format!("{:?}", f.trades)),
        ],
    )
}

unsafe extern "C" fn new_order(f: *const QirexOrder) -> *mut PyObject {
    let f = &*f;
    keep(
        "new_order",
        vec![
            ("id", text(f.id)),
            ("kind", format!("{:?}", f.kind)),
            ("type", format!("{:?}", f.r#type)),
            ("side", format!("{:?}", f.side)),
            ("code", text(f.code)),
            ("status", format!("{:?}", f.status)),
            ("volume", format!("{:?}", f.volume)),
            ("price", format!("{:?}", f.price)),
            ("filled_volume", format!("{:?}", f.filled_volume)),
            ("filled_price", format!("{:?}", f.filled_price)),
            ("fee", format!("{:?}", f.fee)),
            ("create_time", time(f.create_time)),
        ],
    )
}

unsafe extern "C" fn new_position(f: *const QirexPosition) -> *mut PyObject {
    let f = &*f;
    keep(
        "new_position",
        vec![
            ("kind", format!("{:?}", f.kind)),
            ("code", text(f.code)),
            ("side", format!("{:?}", f.side)),
            ("volume", format!("{:?}", f.volume)),
            ("price", format!("{:?}", f.price)),
            ("leverage", format!("{:?}", f.leverage)),
        ],
    )
}

unsafe extern "C" fn new_enum(enum_class: c_int, value: i64) -> *mut PyObject {
    keep("new_enum", vec![("enum_class", enum_class.to_string()), ("value", value.to_string())])
}

/// A table that begins with `major`, `minor` and `size`, and whose makers keep what they get.
pub fn table(major: u32, minor: u32, size: usize) -> &'static QirexFactoryAPI {
    Box::leak(Box::new(QirexFactoryAPI {
        major,
        minor,
        size,
        new_pair,
        new_candle,
        new_order,
        new_position,
        new_enum,
    }))
}
