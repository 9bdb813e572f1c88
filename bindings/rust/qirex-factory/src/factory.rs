//! The import of the table, with the checks and the `ImportError` texts of the C helper
//! `QirexFactory_Import`, and the safe makers that call through it.

use core::ffi::c_void;
use core::fmt;
use core::mem::size_of;
use core::ptr::{self, NonNull};

use crate::abi::{EnumClass, QirexFactoryAPI, ABI_MAJOR, ABI_MINOR, CAPSULE_NAME};
use crate::members::Member;
use crate::python::{CApi, ExceptionSet, Gil, PyObject};
use crate::records::{Candle, Order, Pair, Position};

/// Why the table could not be had. The same `ImportError`, with this text, is set in the
/// interpreter when [`import`] returns it.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum ImportError {
    /// `PyCapsule_Import` failed: `qirex_factory` can't be imported, has no `_C_API`, or that is
    /// not the capsule. The `ImportError`'s `__cause__` is the exception that said so.
    Unavailable,
    /// The table is of another major version than [`ABI_MAJOR`].
    OtherMajor { major: u32, minor: u32 },
    /// The table's minor version is older than [`ABI_MINOR`].
    OlderMinor { major: u32, minor: u32 },
    /// The table holds fewer bytes than the [`QirexFactoryAPI`] of this version.
    ShortTable { size: usize },
}

impl fmt::Display for ImportError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let name = CAPSULE_NAME.to_str().unwrap_or("the capsule");
        match *self {
            ImportError::Unavailable => {
                write!(f, "qirex_factory C API could not be imported from {name}")
            }
            ImportError::OtherMajor { major, minor } => write!(
                f,
                "qirex_factory C API is version {major}.{minor}, but this extension was built for \
                 major version {ABI_MAJOR}: rebuild it against the installed qirex"
            ),
            ImportError::OlderMinor { major, minor } => write!(
                f,
                "qirex_factory C API is version {major}.{minor}, older than the \
                 {ABI_MAJOR}.{ABI_MINOR} this extension was built against: upgrade qirex"
            ),
            ImportError::ShortTable { size } => write!(
                f,
                "qirex_factory C API table holds {size} bytes, fewer than the {} of version \
                 {ABI_MAJOR}.{ABI_MINOR}: the installed qirex is damaged",
                size_of::<QirexFactoryAPI>()
            ),
        }
    }
}

impl std::error::Error for ImportError {}

impl From<ImportError> for ExceptionSet {
    /// After [`import`], the `ImportError` is set in the interpreter.
    fn from(_: ImportError) -> ExceptionSet {
        ExceptionSet
    }
}

/// The checks of `QirexFactory_Import`, in its order, on the three numbers a table begins with.
pub fn check_table(major: u32, minor: u32, size: usize) -> Result<(), ImportError> {
    let wanted_minor = ABI_MINOR; // a variable: with a minor of 0 the comparison is never true
    if major != ABI_MAJOR {
        Err(ImportError::OtherMajor { major, minor })
    } else if minor < wanted_minor {
        Err(ImportError::OlderMinor { major, minor })
    } else if size < size_of::<QirexFactoryAPI>() {
        Err(ImportError::ShortTable { size })
    } else {
        Ok(())
    }
}

/// Imports the table from the capsule `qirex_factory._C_API` and checks it as
/// `QirexFactory_Import` does. Call it once, from the extension's `PyInit_*`, and keep the
/// [`Factory`] (it is `Copy`, `Send` and `Sync`: a `static` `OnceLock` holds it well).
///
/// On failure the `ImportError` is set in the interpreter, with the text of the returned
/// [`ImportError`]; when the capsule itself could not be had, its `__cause__` (and `__context__`)
/// is the exception that `PyCapsule_Import` raised. Return null from `PyInit_*` to pass it on.
///
/// # Safety
///
/// The functions of `c_api` are those of the interpreter that runs the extension (or behave as
/// they do), and its `PyExc_ImportError` is that interpreter's `ImportError`.
pub unsafe fn import<O>(_gil: Gil<'_>, c_api: &CApi<O>) -> Result<Factory, ImportError> {
    let table = (c_api.PyCapsule_Import)(CAPSULE_NAME.as_ptr(), 0);
    let Some(table) = NonNull::new(table) else {
        raise_from_pending(c_api, ImportError::Unavailable);
        return Err(ImportError::Unavailable);
    };
    Factory::from_capsule_pointer(table).inspect_err(|&error| raise(c_api, error))
}

/// Sets `ImportError(error)`.
unsafe fn raise<O>(c_api: &CApi<O>, error: ImportError) {
    let mut message = error.to_string();
    message.push('\0'); // the texts hold no NUL of their own
    (c_api.PyErr_SetString)(c_api.PyExc_ImportError, message.as_ptr().cast());
}

/// Sets `ImportError(error)` with the pending exception as its cause, as `raise ... from exc`
/// does (and CPython's `_PyErr_FormatFromCause`): `__cause__` and `__context__` are the pending
/// exception, which keeps its traceback.
unsafe fn raise_from_pending<O>(c_api: &CApi<O>, error: ImportError) {
    let (mut kind, mut cause, mut traceback) = (ptr::null_mut(), ptr::null_mut(), ptr::null_mut());
    (c_api.PyErr_Fetch)(&mut kind, &mut cause, &mut traceback);
    if kind.is_null() {
        raise(c_api, error); // nothing pending: a bare ImportError
        return;
    }
    (c_api.PyErr_NormalizeException)(&mut kind, &mut cause, &mut traceback);
    if !traceback.is_null() {
        (c_api.PyException_SetTraceback)(cause, traceback);
        (c_api.Py_DecRef)(traceback);
    }
    (c_api.Py_DecRef)(kind);

    raise(c_api, error);
    let (mut kind, mut raised, mut traceback) = (ptr::null_mut(), ptr::null_mut(), ptr::null_mut());
    (c_api.PyErr_Fetch)(&mut kind, &mut raised, &mut traceback);
    (c_api.PyErr_NormalizeException)(&mut kind, &mut raised, &mut traceback);
    (c_api.Py_IncRef)(cause);
    (c_api.PyException_SetCause)(raised, cause); // each of the two takes one reference
    (c_api.PyException_SetContext)(raised, cause);
    (c_api.PyErr_Restore)(kind, raised, traceback);
}

/// The table of the installed `qirex_factory`, checked: what makes records. Every maker needs the
/// GIL (a [`Gil`] token), copies what it is given, and returns a new reference the caller owns
/// (release it with `Py_DecRef` or hand it to Python), or [`ExceptionSet`] with the Python
/// exception set: `ValueError` for a time outside the years 1 to 9999 or nanoseconds beyond
/// their range, the field's name in front of its message ("open_time: ...").
#[derive(Clone, Copy, Debug)]
pub struct Factory {
    table: &'static QirexFactoryAPI,
}

impl Factory {
    /// The table at `table` (what `PyCapsule_Import("qirex_factory._C_API", 0)` returned, for
    /// callers who import the capsule themselves), after the checks of `QirexFactory_Import`.
    /// Sets no Python exception.
    ///
    /// # Safety
    ///
    /// `table` points to the table of a loaded `qirex_factory` (at least its first three fields,
    /// and all of [`QirexFactoryAPI`] when they pass the checks), which stays loaded for the life
    /// of the process, as extension modules do.
    pub unsafe fn from_capsule_pointer(table: NonNull<c_void>) -> Result<Factory, ImportError> {
        let table = table.cast::<QirexFactoryAPI>().as_ptr();
        check_table((*table).major, (*table).minor, (*table).size)?;
        Ok(Factory { table: &*table })
    }

    /// The table itself, for calls with the `#[repr(C)]` structs (unsafe: their texts are raw).
    pub fn table(self) -> &'static QirexFactoryAPI {
        self.table
    }

    #[inline]
    pub fn new_pair(
        self,
        _gil: Gil<'_>,
        pair: &Pair<'_>,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        let fields = pair.to_raw();
        // SAFETY: the GIL is held, and the texts of `fields` borrow `pair` through the call.
        made(unsafe { (self.table.new_pair)(&fields) })
    }

    #[inline]
    pub fn new_candle(
        self,
        _gil: Gil<'_>,
        candle: &Candle<'_>,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        let fields = candle.to_raw();
        // SAFETY: as in new_pair.
        made(unsafe { (self.table.new_candle)(&fields) })
    }

    #[inline]
    pub fn new_order(
        self,
        _gil: Gil<'_>,
        order: &Order<'_>,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        let fields = order.to_raw();
        // SAFETY: as in new_pair.
        made(unsafe { (self.table.new_order)(&fields) })
    }

    #[inline]
    pub fn new_position(
        self,
        _gil: Gil<'_>,
        position: &Position<'_>,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        let fields = position.to_raw();
        // SAFETY: as in new_pair.
        made(unsafe { (self.table.new_position)(&fields) })
    }

    /// A new instance of the member's class holding its value: equal to the member of qirex, as a
    /// record field's value is (`new_enum(gil, OrderStatus::Filled)`).
    #[inline]
    pub fn new_enum<M: Member>(
        self,
        gil: Gil<'_>,
        member: M,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        self.new_enum_value(gil, M::CLASS, member.value())
    }

    /// A new instance of `class` holding `value`, for a value known only at run time: `ValueError`
    /// when the class has no such value.
    #[inline]
    pub fn new_enum_value(
        self,
        _gil: Gil<'_>,
        class: EnumClass,
        value: i64,
    ) -> Result<NonNull<PyObject>, ExceptionSet> {
        // SAFETY: the GIL is held.
        made(unsafe { (self.table.new_enum)(class.number(), value) })
    }
}

#[inline]
fn made(object: *mut PyObject) -> Result<NonNull<PyObject>, ExceptionSet> {
    NonNull::new(object).ok_or(ExceptionSet)
}
