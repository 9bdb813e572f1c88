//! A stand-in for the interpreter and for qirex's table, without Python: the C-API functions of
//! `CApi` over objects that are names, which keep the one pending exception and log every call;
//! and tables whose makers keep what they were given.

#![allow(dead_code)] // each test file uses its own part

use std::cell::{Cell, RefCell};
use std::ffi::{c_void, CStr};
use std::os::raw::{c_char, c_int};
use std::ptr;

use qirex_factory::ffi::{
    PyObject, QirexCandle, QirexFactoryAPI, QirexOrder, QirexPair, QirexPosition,
    QirexRecordSource, QirexText, QirexTime,
};
use qirex_factory::{CApi, Factory, Gil};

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

/// The steps of the import, by the C-API function that takes each.
pub const STEPS: [&str; 4] = [
    "PyUnicode_FromStringAndSize",
    "PyImport_Import",
    "PyObject_GetAttrString",
    "PyCapsule_GetPointer",
];

/// The classes that are no `Exception`.
const NOT_EXCEPTIONS: [&str; 2] = ["KeyboardInterrupt", "SystemExit"];

thread_local! {
    static LOG: RefCell<Vec<String>> = const { RefCell::new(Vec::new()) };
    static PENDING: Cell<[*mut Obj; 3]> = const { Cell::new([ptr::null_mut(); 3]) };
    /// What the capsule holds.
    static TABLE: Cell<*mut c_void> = const { Cell::new(ptr::null_mut()) };
    /// The step that fails, and the exception it leaves pending.
    static FAILING: Cell<(&'static str, [*mut Obj; 3])> =
        const { Cell::new(("", [ptr::null_mut(); 3])) };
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

/// The capsule holds `table`, and every step succeeds.
pub fn capsule_holds(table: *const c_void) {
    TABLE.with(|capsule| capsule.set(table as *mut c_void));
    FAILING.with(|failing| failing.set(("", [ptr::null_mut(); 3])));
}

/// The step `step` (one of [`STEPS`]) fails, leaving `exception` pending (type, value and
/// traceback; all null for a failure that sets none).
pub fn step_fails(step: &'static str, exception: [*mut Obj; 3]) {
    assert!(STEPS.contains(&step), "{step}");
    FAILING.with(|failing| failing.set((step, exception)));
}

/// The step's result: `made`, or null with the failure pending when it is the failing step.
fn step<T>(step: &str, made: *mut T) -> *mut T {
    let (failing, exception) = FAILING.with(|failing| failing.get());
    if failing == step {
        PENDING.with(|pending| pending.set(exception));
        ptr::null_mut()
    } else {
        made
    }
}

fn text(data: *const c_char) -> String {
    // SAFETY: the import passes NUL-terminated names.
    unsafe { CStr::from_ptr(data) }.to_str().unwrap().to_string()
}

unsafe extern "C" fn unicode_from(data: *const c_char, size: isize) -> *mut Obj {
    let bytes = std::slice::from_raw_parts(data.cast::<u8>(), size as usize);
    let module_name = format!("{:?}", std::str::from_utf8(bytes).unwrap());
    log(format!("PyUnicode_FromStringAndSize({module_name})"));
    step("PyUnicode_FromStringAndSize", object(&module_name))
}

unsafe extern "C" fn import_module(module_name: *mut Obj) -> *mut Obj {
    log(format!("PyImport_Import({})", name(module_name)));
    step("PyImport_Import", object(&format!("module {}", name(module_name))))
}

unsafe extern "C" fn get_attr(module: *mut Obj, attribute: *const c_char) -> *mut Obj {
    log(format!("PyObject_GetAttrString({}, {})", name(module), text(attribute)));
    step("PyObject_GetAttrString", object(&text(attribute)))
}

unsafe extern "C" fn capsule_pointer(
    capsule: *mut Obj,
    capsule_name: *const c_char,
) -> *mut c_void {
    log(format!("PyCapsule_GetPointer({}, {})", name(capsule), text(capsule_name)));
    step("PyCapsule_GetPointer", TABLE.with(|table| table.get()))
}

unsafe extern "C" fn err_occurred() -> *mut Obj {
    log("PyErr_Occurred".to_string());
    PENDING.with(|pending| pending.get())[0]
}

unsafe extern "C" fn exception_matches(class: *mut Obj) -> c_int {
    log(format!("PyErr_ExceptionMatches({})", name(class)));
    assert_eq!(name(class), "Exception", "the only class the import asks about");
    let pending = name(PENDING.with(|pending| pending.get())[0]);
    c_int::from(!NOT_EXCEPTIONS.contains(&pending.as_str()))
}

unsafe extern "C" fn err_fetch(kind: *mut *mut Obj, value: *mut *mut Obj, tb: *mut *mut Obj) {
    let [k, v, t] = PENDING.with(|pending| pending.replace([ptr::null_mut(); 3]));
    log(format!("PyErr_Fetch -> {}, {}, {}", name(k), name(v), name(t)));
    *kind = k;
    *value = v;
    *tb = t;
}

unsafe extern "C" fn err_normalize(kind: *mut *mut Obj, value: *mut *mut Obj, tb: *mut *mut Obj) {
    log(format!("PyErr_NormalizeException({}, {}, {})", name(*kind), name(*value), name(*tb)));
}

unsafe extern "C" fn err_restore(kind: *mut Obj, value: *mut Obj, tb: *mut Obj) {
    log(format!("PyErr_Restore({}, {}, {})", name(kind), name(value), name(tb)));
    PENDING.with(|pending| pending.set([kind, value, tb]));
}

unsafe extern "C" fn err_set_string(kind: *mut Obj, message: *const c_char) {
    let message = text(message);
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

/// The stand-in C API, with its classes `ImportError` and `Exception`.
pub fn c_api() -> CApi<Obj> {
    CApi {
        PyUnicode_FromStringAndSize: unicode_from,
        PyImport_Import: import_module,
        PyObject_GetAttrString: get_attr,
        PyCapsule_GetPointer: capsule_pointer,
        PyErr_Occurred: err_occurred,
        PyErr_ExceptionMatches: exception_matches,
        PyErr_Fetch: err_fetch,
        PyErr_NormalizeException: err_normalize,
        PyErr_Restore: err_restore,
        PyErr_SetString: err_set_string,
        PyException_SetCause: set_cause,
        PyException_SetContext: set_context,
        PyException_SetTraceback: set_traceback,
        Py_IncRef: inc_ref,
        Py_DecRef: dec_ref,
        PyExc_ImportError: object("ImportError"),
        PyExc_Exception: object("Exception"),
    }
}

// --- the table ---

/// What one maker was given: its name, then each field of the C struct by its C name, as text
/// (numbers as `{:?}` writes them, so that -0.0 and NaN show; texts as the str they point to).
pub type Given = (&'static str, Vec<(&'static str, String)>);

thread_local! {
    static SOURCES: RefCell<Vec<QirexRecordSource>> = const { RefCell::new(Vec::new()) };
    static GIVEN: RefCell<Vec<Given>> = const { RefCell::new(Vec::new()) };
    static FAIL: Cell<bool> = const { Cell::new(false) };
    static RELEASED: RefCell<Vec<usize>> = const { RefCell::new(Vec::new()) };
}

/// What the makers were given since the last call.
pub fn given() -> Vec<Given> {
    GIVEN.with(|given| std::mem::take(&mut *given.borrow_mut()))
}

/// From now on the makers fail (return null) or succeed.
pub fn makers_fail(fail: bool) {
    FAIL.with(|flag| flag.set(fail));
}

/// What a maker returns when it succeeds: a new object each time.
fn made_object() -> *mut PyObject {
    Box::leak(Box::new(0u8)) as *mut u8 as *mut PyObject
}

/// Gives a made object back: [`released`] lists it.
pub unsafe extern "C" fn release(object: *mut PyObject) {
    RELEASED.with(|released| released.borrow_mut().push(object as usize));
}

/// The objects given back since the last call, by address.
pub fn released() -> Vec<usize> {
    RELEASED.with(|released| std::mem::take(&mut *released.borrow_mut()))
}

fn text_of(text: QirexText) -> String {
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
            ("code", text_of(f.code)),
            ("base", text_of(f.base)),
            ("quote", text_of(f.quote)),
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
            ("code", text_of(f.code)),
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
            ("id", text_of(f.id)),
            ("kind", format!("{:?}", f.kind)),
            ("type", format!("{:?}", f.r#type)),
            ("side", format!("{:?}", f.side)),
            ("code", text_of(f.code)),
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
            ("code", text_of(f.code)),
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

/// new_source keeps the source, as the capsule would, and when it fails releases it, as the
/// table does.
unsafe extern "C" fn new_source(source: *const QirexRecordSource) -> *mut PyObject {
    let source = *source;
    let made = keep("new_source", vec![("kind", source.kind.to_string())]);
    if made.is_null() {
        if let Some(release) = source.release {
            release(source.state);
        }
    } else {
        SOURCES.with(|sources| sources.borrow_mut().push(source));
    }
    made
}

/// The sources that new_source kept since the last call.
pub fn sources() -> Vec<QirexRecordSource> {
    SOURCES.with(|sources| std::mem::take(&mut *sources.borrow_mut()))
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
        new_source,
    }))
}

/// A factory on a table of this version whose makers keep what they get.
pub fn factory() -> Factory {
    let table = table(1, 1, std::mem::size_of::<QirexFactoryAPI>());
    // SAFETY: the stand-in table lives to the end of the process, and `release` takes what its
    // makers make.
    unsafe { Factory::from_capsule_pointer(std::ptr::NonNull::from(table).cast(), release) }
        .unwrap()
}

/// The token of the GIL: the stand-in table has no lock, the token only has to exist.
pub fn gil() -> Gil<'static> {
    // SAFETY: nothing here needs the GIL.
    unsafe { Gil::assume_held() }
}
