//! What the crate needs of the interpreter: an opaque object type, a token that says the GIL is
//! held, an owned reference released on drop, the error that says a Python exception is set, and
//! the few C-API functions that the import calls, handed in by the caller.
//!
//! The crate links against nothing. Python's C API is reached through [`CApi`], which the
//! extension fills with the functions it already links against: its own `extern "C"`
//! declarations (PyPy exports them as `PyPyImport_Import` and so on; CPython without the
//! prefix), or PyO3's `pyo3::ffi`, whose declarations already pick the right names (the feature
//! `pyo3` does that for you: [`import_pyo3`](crate::import_pyo3)).

use std::ffi::c_void;
use std::fmt;
use std::marker::{PhantomData, PhantomPinned};
use std::os::raw::{c_char, c_int};
use std::ptr::NonNull;

/// A Python object, only ever behind a pointer. PyO3 users cast a pointer of it to theirs
/// (`ptr.cast::<pyo3::ffi::PyObject>()`) and back.
#[repr(C)]
pub struct PyObject {
    _opaque: [u8; 0],
    _not_send_sync_unpin: PhantomData<(*mut u8, PhantomPinned)>,
}

/// Proof that the calling thread holds the GIL (the interpreter lock) for `'py`: every call into
/// the table takes one. It is neither `Send` nor `Sync`, so it cannot leave the thread that made
/// it. With the feature `pyo3`, a `pyo3::Python<'py>` converts into one (`Gil::from(py)`, or
/// `py` itself wherever a maker takes `impl Into<Gil<'py>>`).
#[derive(Clone, Copy, Debug)]
pub struct Gil<'py> {
    _held_here: PhantomData<(&'py (), *mut ())>,
}

impl Gil<'_> {
    /// The token, on the caller's word.
    ///
    /// # Safety
    ///
    /// The calling thread holds the GIL, and keeps holding it for as long as the token (or a copy
    /// of it, or an [`Owned`] made with it) lives: in a module's `PyInit_*` function, in a
    /// function Python called, or inside PyO3's `Python::with_gil`.
    pub unsafe fn assume_held() -> Self {
        Gil { _held_here: PhantomData }
    }
}

/// How an [`Owned`] gives its reference back: `Py_DecRef`, or a function that does what it does.
pub type Release = unsafe extern "C" fn(object: *mut PyObject);

/// A new reference to a Python object, owned: released when it is dropped, or handed on with
/// [`into_ptr`](Owned::into_ptr) (to Python, as a function's result, or to a C-API function that
/// steals it). It lives no longer than the [`Gil`] it was made with, so the GIL is held when it
/// is released.
///
/// A made object dropped unused is a warning (`unused_must_use`), and an error where that is
/// denied:
///
/// ```compile_fail
/// #![deny(unused_must_use)]
/// use qirex_factory::{ExceptionSet, Factory, Gil, OrderStatus};
///
/// fn forgotten(factory: &Factory, gil: Gil<'_>) -> Result<(), ExceptionSet> {
///     factory.new_enum(gil, OrderStatus::Filled)?;
///     Ok(())
/// }
/// ```
///
/// ```
/// #![deny(unused_must_use)]
/// use qirex_factory::{ExceptionSet, Factory, Gil, OrderStatus};
///
/// fn dropped_on_purpose(factory: &Factory, gil: Gil<'_>) -> Result<(), ExceptionSet> {
///     drop(factory.new_enum(gil, OrderStatus::Filled)?);
///     Ok(())
/// }
/// ```
#[must_use = "the object is released at once, unused; hand it on or drop it on purpose"]
pub struct Owned<'py> {
    object: NonNull<PyObject>,
    release: Release,
    _gil: PhantomData<Gil<'py>>,
}

impl<'py> Owned<'py> {
    /// Takes over the new reference `object`, to be given back with `release`.
    ///
    /// # Safety
    ///
    /// The caller owns a reference to `object` and hands it over; `release` gives a reference
    /// back (`Py_DecRef` of the interpreter that made the object), and the GIL is held for `'py`.
    #[inline]
    pub unsafe fn from_new_reference(
        _gil: Gil<'py>,
        object: NonNull<PyObject>,
        release: Release,
    ) -> Owned<'py> {
        Owned { object, release, _gil: PhantomData }
    }

    /// The object, borrowed: valid while `self` lives.
    #[inline]
    pub fn as_ptr(&self) -> *mut PyObject {
        self.object.as_ptr()
    }

    /// The reference, handed on: the caller owns it now, and releases it or gives it to Python.
    #[inline]
    pub fn into_ptr(self) -> *mut PyObject {
        let object = self.object.as_ptr();
        std::mem::forget(self);
        object
    }
}

impl Drop for Owned<'_> {
    #[inline]
    fn drop(&mut self) {
        // SAFETY: the reference is ours, and the GIL is held for 'py, which outlives `self`.
        unsafe { (self.release)(self.object.as_ptr()) }
    }
}

impl fmt::Debug for Owned<'_> {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.debug_tuple("Owned").field(&self.object).finish()
    }
}

/// A Python exception is set in the interpreter: the call failed, and the exception says why. The
/// caller passes it on (by returning null to Python; with the feature `pyo3`, `?` turns it into
/// the `PyErr` it fetches) or clears it.
///
/// Only this crate makes one, and only where a call into the table failed and left its exception
/// set. It is not `Clone`: one exception, one `ExceptionSet`; and it cannot leave its thread.
/// An extension's own failures (an argument that does not parse) are its own error's, which
/// `From<ExceptionSet>` can join with this one. Neither an [`ImportError`](crate::ImportError)
/// nor anything else converts into one:
///
/// ```compile_fail
/// fn claimed() -> Result<(), qirex_factory::ExceptionSet> {
///     Err(qirex_factory::ImportError::Unavailable)?
/// }
/// ```
pub struct ExceptionSet {
    _here: PhantomData<*mut ()>,
}

impl ExceptionSet {
    /// The exception a failed call of the table left set.
    #[inline]
    pub(crate) fn left_by_the_table() -> ExceptionSet {
        ExceptionSet { _here: PhantomData }
    }
}

impl fmt::Debug for ExceptionSet {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("ExceptionSet")
    }
}

impl fmt::Display for ExceptionSet {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a Python exception is set")
    }
}

impl std::error::Error for ExceptionSet {}

/// The C-API functions and exception classes that [`import`](crate::import) needs, by their C
/// names: the steps of `QirexFactory_Import`. `O` is the caller's own object type (this crate's
/// [`PyObject`], or `pyo3::ffi::PyObject`), so that the functions go in without a cast. An
/// extension that declares them itself fills it so:
///
/// ```no_run
/// # use std::os::raw::{c_char, c_int};
/// # use std::ffi::c_void;
/// use qirex_factory::{ffi::PyObject, CApi};
///
/// extern "C" {
///     // on PyPy, each under the name with the prefix `PyPy`: `#[link_name = "PyPyImport_Import"]`
///     fn PyUnicode_FromStringAndSize(data: *const c_char, size: isize) -> *mut PyObject;
///     fn PyImport_Import(name: *mut PyObject) -> *mut PyObject;
///     // ... and the others, as Python.h declares them
/// #   fn PyObject_GetAttrString(object: *mut PyObject, name: *const c_char) -> *mut PyObject;
/// #   fn PyCapsule_GetPointer(capsule: *mut PyObject, name: *const c_char) -> *mut c_void;
/// #   fn PyErr_Occurred() -> *mut PyObject;
/// #   fn PyErr_ExceptionMatches(exception: *mut PyObject) -> c_int;
/// #   fn PyErr_Fetch(t: *mut *mut PyObject, v: *mut *mut PyObject, tb: *mut *mut PyObject);
/// #   fn PyErr_NormalizeException(
/// #       t: *mut *mut PyObject, v: *mut *mut PyObject, tb: *mut *mut PyObject);
/// #   fn PyErr_Restore(t: *mut PyObject, v: *mut PyObject, tb: *mut PyObject);
/// #   fn PyErr_SetString(exception: *mut PyObject, message: *const c_char);
/// #   fn PyException_SetCause(exception: *mut PyObject, cause: *mut PyObject);
/// #   fn PyException_SetContext(exception: *mut PyObject, context: *mut PyObject);
/// #   fn PyException_SetTraceback(exception: *mut PyObject, tb: *mut PyObject) -> c_int;
/// #   fn Py_IncRef(object: *mut PyObject);
/// #   fn Py_DecRef(object: *mut PyObject);
///     static mut PyExc_ImportError: *mut PyObject;
///     static mut PyExc_Exception: *mut PyObject;
/// }
///
/// /// # Safety: inside the interpreter, which has set its exception classes.
/// unsafe fn c_api() -> CApi {
///     CApi {
///         PyUnicode_FromStringAndSize,
///         PyImport_Import,
///         PyObject_GetAttrString,
///         PyCapsule_GetPointer,
///         PyErr_Occurred,
///         PyErr_ExceptionMatches,
///         PyErr_Fetch,
///         PyErr_NormalizeException,
///         PyErr_Restore,
///         PyErr_SetString,
///         PyException_SetCause,
///         PyException_SetContext,
///         PyException_SetTraceback,
///         Py_IncRef,
///         Py_DecRef,
///         PyExc_ImportError,
///         PyExc_Exception,
///     }
/// }
/// ```
///
/// (`PyErr_Fetch`, `PyErr_Restore` and `PyErr_NormalizeException` are deprecated from CPython 3.12
/// on, and still there; they are the ones PyPy and CPython 3.9 have, and what they do to the
/// exceptions is what the header does with `PyErr_GetRaisedException` on 3.12 and later.)
#[allow(non_snake_case)]
pub struct CApi<O = PyObject> {
    /// A new str of `size` bytes of UTF-8 at `data`.
    pub PyUnicode_FromStringAndSize:
        unsafe extern "C" fn(data: *const c_char, size: isize) -> *mut O,
    /// `import name`: the module, a new reference.
    pub PyImport_Import: unsafe extern "C" fn(name: *mut O) -> *mut O,
    /// `getattr(object, name)`, a new reference.
    pub PyObject_GetAttrString: unsafe extern "C" fn(object: *mut O, name: *const c_char) -> *mut O,
    /// The pointer of a capsule of that name; `ValueError` for anything else.
    pub PyCapsule_GetPointer:
        unsafe extern "C" fn(capsule: *mut O, name: *const c_char) -> *mut c_void,
    /// The class of the pending exception, borrowed; null when none is pending.
    pub PyErr_Occurred: unsafe extern "C" fn() -> *mut O,
    /// Whether the pending exception is an instance of `exception`.
    pub PyErr_ExceptionMatches: unsafe extern "C" fn(exception: *mut O) -> c_int,
    /// Takes the pending exception: its class, value and traceback.
    pub PyErr_Fetch: unsafe extern "C" fn(kind: *mut *mut O, value: *mut *mut O, tb: *mut *mut O),
    /// Makes a fetched value an instance of its class.
    pub PyErr_NormalizeException:
        unsafe extern "C" fn(kind: *mut *mut O, value: *mut *mut O, tb: *mut *mut O),
    /// Sets the pending exception, taking the three references.
    pub PyErr_Restore: unsafe extern "C" fn(kind: *mut O, value: *mut O, tb: *mut O),
    /// Sets `exception(message)`, the message NUL-terminated UTF-8.
    pub PyErr_SetString: unsafe extern "C" fn(exception: *mut O, message: *const c_char),
    /// Sets `__cause__` (and `__suppress_context__`), taking the reference to `cause`.
    pub PyException_SetCause: unsafe extern "C" fn(exception: *mut O, cause: *mut O),
    /// Sets `__context__`, taking the reference to `context`.
    pub PyException_SetContext: unsafe extern "C" fn(exception: *mut O, context: *mut O),
    /// Sets `__traceback__`.
    pub PyException_SetTraceback:
        unsafe extern "C" fn(exception: *mut O, traceback: *mut O) -> c_int,
    /// Takes a reference.
    pub Py_IncRef: unsafe extern "C" fn(object: *mut O),
    /// Gives a reference back; also what the [`Owned`] results of the makers are released with.
    pub Py_DecRef: unsafe extern "C" fn(object: *mut O),
    /// The class `ImportError` (the value of `PyExc_ImportError`).
    pub PyExc_ImportError: *mut O,
    /// The class `Exception` (the value of `PyExc_Exception`).
    pub PyExc_Exception: *mut O,
}
