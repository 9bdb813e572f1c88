//! What the crate needs of the interpreter: an opaque object type, a token that says the GIL is
//! held, the error that says a Python exception is set, and the few C-API functions that the
//! import calls, handed in by the caller.
//!
//! The crate links against nothing. Python's C API is reached through [`CApi`], which the
//! extension fills with the functions it already links against: its own `extern "C"`
//! declarations (PyPy exports them as `PyPyCapsule_Import` and so on; CPython without the
//! prefix), or PyO3's `pyo3::ffi`, whose declarations already pick the right names.

use core::ffi::{c_char, c_int, c_void};
use core::fmt;
use core::marker::{PhantomData, PhantomPinned};

/// A Python object, only ever behind a pointer. PyO3 users cast a pointer of it to theirs
/// (`ptr.cast::<pyo3::ffi::PyObject>()`) and back.
#[repr(C)]
pub struct PyObject {
    _opaque: [u8; 0],
    _not_send_sync_unpin: PhantomData<(*mut u8, PhantomPinned)>,
}

/// Proof that the calling thread holds the GIL (the interpreter lock) for `'py`: every call into
/// the table takes one. It is neither `Send` nor `Sync`, so it cannot leave the thread that made
/// it. A PyO3 user makes one where a `Python<'py>` is at hand.
#[derive(Clone, Copy, Debug)]
pub struct Gil<'py> {
    _held_here: PhantomData<(&'py (), *mut ())>,
}

impl Gil<'_> {
    /// # Safety
    ///
    /// The calling thread holds the GIL, and keeps holding it for as long as the token (or a copy
    /// of it) lives: in a module's `PyInit_*` function, in a function Python called, or inside
    /// PyO3's `Python::with_gil`.
    pub unsafe fn assume_held() -> Self {
        Gil { _held_here: PhantomData }
    }
}

/// A Python exception is set in the interpreter: the call failed, and the exception says why. The
/// caller passes it on (by returning null to Python, or PyO3's `PyErr::fetch`) or clears it.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub struct ExceptionSet;

impl fmt::Display for ExceptionSet {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("a Python exception is set")
    }
}

impl std::error::Error for ExceptionSet {}

/// The C-API functions and the exception class that [`import`](crate::import) needs, by their C
/// names. `O` is the caller's own object type (this crate's [`PyObject`], or
/// `pyo3::ffi::PyObject`), so that the functions go in without a cast:
///
/// ```ignore
/// use pyo3::ffi;
/// let c_api = qirex_factory::CApi {
///     PyCapsule_Import: ffi::PyCapsule_Import,
///     PyErr_Fetch: ffi::PyErr_Fetch,
///     PyErr_NormalizeException: ffi::PyErr_NormalizeException,
///     PyErr_Restore: ffi::PyErr_Restore,
///     PyErr_SetString: ffi::PyErr_SetString,
///     PyException_SetCause: ffi::PyException_SetCause,
///     PyException_SetContext: ffi::PyException_SetContext,
///     PyException_SetTraceback: ffi::PyException_SetTraceback,
///     Py_IncRef: ffi::Py_IncRef,
///     Py_DecRef: ffi::Py_DecRef,
///     PyExc_ImportError: unsafe { ffi::PyExc_ImportError },
/// };
/// ```
///
/// (`PyErr_Fetch`, `PyErr_Restore` and `PyErr_NormalizeException` are deprecated from CPython 3.12
/// on, and still there through 3.13; they are the ones PyPy and CPython 3.9 have.)
#[allow(non_snake_case)]
pub struct CApi<O = PyObject> {
    pub PyCapsule_Import: unsafe extern "C" fn(name: *const c_char, no_block: c_int) -> *mut c_void,
    pub PyErr_Fetch: unsafe extern "C" fn(*mut *mut O, *mut *mut O, *mut *mut O),
    pub PyErr_NormalizeException: unsafe extern "C" fn(*mut *mut O, *mut *mut O, *mut *mut O),
    pub PyErr_Restore: unsafe extern "C" fn(*mut O, *mut O, *mut O),
    pub PyErr_SetString: unsafe extern "C" fn(exception: *mut O, message: *const c_char),
    pub PyException_SetCause: unsafe extern "C" fn(exception: *mut O, cause: *mut O),
    pub PyException_SetContext: unsafe extern "C" fn(exception: *mut O, context: *mut O),
    pub PyException_SetTraceback:
        unsafe extern "C" fn(exception: *mut O, traceback: *mut O) -> c_int,
    pub Py_IncRef: unsafe extern "C" fn(*mut O),
    pub Py_DecRef: unsafe extern "C" fn(*mut O),
    /// The class `ImportError` (the value of `PyExc_ImportError`).
    pub PyExc_ImportError: *mut O,
}
