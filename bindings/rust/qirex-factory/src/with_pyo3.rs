//! With the feature `pyo3`: the crate's types where PyO3's are, so that a PyO3 extension writes
//! no `unsafe` of its own to make records. A `Python<'py>` is a [`Gil`]; `?` turns an
//! [`ExceptionSet`] into the `PyErr` it fetches; an [`Owned`] converts into a `PyObject` (and
//! goes into PyO3's calls as one); and [`import_pyo3`] imports the table through `pyo3::ffi`.

use pyo3::{ffi, IntoPy, PyErr, PyObject, PyResult, Python};

use crate::factory::{import, Factory};
use crate::python::{CApi, ExceptionSet, Gil, Owned};

impl<'py> From<Python<'py>> for Gil<'py> {
    /// The token of the GIL that `py` holds.
    #[inline]
    fn from(_py: Python<'py>) -> Gil<'py> {
        // SAFETY: a Python<'py> is PyO3's proof that the GIL is held for 'py.
        unsafe { Gil::assume_held() }
    }
}

impl From<ExceptionSet> for PyErr {
    /// The exception that is set, taken out of the interpreter (`PyErr::fetch`).
    fn from(_set: ExceptionSet) -> PyErr {
        Python::with_gil(PyErr::fetch)
    }
}

impl IntoPy<PyObject> for Owned<'_> {
    /// The same reference, owned by PyO3 from now on.
    #[inline]
    fn into_py(self, py: Python<'_>) -> PyObject {
        // SAFETY: the reference is new and owned, and handed over whole.
        unsafe { PyObject::from_owned_ptr(py, self.into_ptr().cast::<ffi::PyObject>()) }
    }
}

impl<'py> From<Owned<'py>> for PyObject {
    /// The same reference, owned by PyO3 from now on.
    #[inline]
    fn from(object: Owned<'py>) -> PyObject {
        // SAFETY: an Owned<'py> lives only while the GIL is held ('py).
        let py = unsafe { Python::assume_gil_acquired() };
        object.into_py(py)
    }
}

/// [`import`] through PyO3: the table, checked as `QirexFactory_Import` checks it, or the
/// exception that the import raised, fetched (the `ImportError` with its `__cause__`, or the
/// exception that is no `Exception`, unchanged). Call it once, from the `#[pymodule]` function,
/// and keep the [`Factory`]:
///
/// ```no_run
/// # #![deny(warnings)]
/// use pyo3::once_cell::GILOnceCell;
/// use pyo3::prelude::*;
/// use qirex_factory::*; // the two globs have no name in common: PyObject is PyO3's alone
///
/// static FACTORY: GILOnceCell<Factory> = GILOnceCell::new();
///
/// /// A new `qirex.EventType.Start`.
/// #[pyfunction]
/// fn start(py: Python<'_>) -> PyResult<PyObject> {
///     let factory = FACTORY.get(py).expect("set when the module was made");
///     Ok(factory.new_enum(py, EventType::Start)?.into())
/// }
///
/// #[pymodule]
/// fn engine(py: Python<'_>, module: &PyModule) -> PyResult<()> {
///     let _ = FACTORY.set(py, qirex_factory::import_pyo3(py)?);
///     module.add_function(wrap_pyfunction!(start, module)?)
/// }
/// ```
pub fn import_pyo3(py: Python<'_>) -> PyResult<Factory> {
    // SAFETY: PyO3's declarations are the running interpreter's C API, and its exception classes
    // are set once it runs.
    unsafe {
        let c_api = CApi::<ffi::PyObject> {
            PyUnicode_FromStringAndSize: ffi::PyUnicode_FromStringAndSize,
            PyImport_Import: ffi::PyImport_Import,
            PyObject_GetAttrString: ffi::PyObject_GetAttrString,
            PyCapsule_GetPointer: ffi::PyCapsule_GetPointer,
            PyErr_Occurred: ffi::PyErr_Occurred,
            PyErr_ExceptionMatches: ffi::PyErr_ExceptionMatches,
            PyErr_Fetch: ffi::PyErr_Fetch,
            PyErr_NormalizeException: ffi::PyErr_NormalizeException,
            PyErr_Restore: ffi::PyErr_Restore,
            PyErr_SetString: ffi::PyErr_SetString,
            PyException_SetCause: ffi::PyException_SetCause,
            PyException_SetContext: ffi::PyException_SetContext,
            PyException_SetTraceback: ffi::PyException_SetTraceback,
            Py_IncRef: ffi::Py_IncRef,
            Py_DecRef: ffi::Py_DecRef,
            PyExc_ImportError: ffi::PyExc_ImportError,
            PyExc_Exception: ffi::PyExc_Exception,
        };
        import(py, &c_api).map_err(|_| PyErr::fetch(py))
    }
}
