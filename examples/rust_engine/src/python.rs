//! The few items of Python's C API the engine uses, declared by hand (no PyO3), for CPython 3.9+
//! and PyPy 7.3. Two things differ on PyPy (`cfg(pypy)`, set by build.rs): every function is
//! exported with the prefix `PyPy` (`PyPyModule_Create2`), and an object's header has the field
//! `ob_pypy_link` between `ob_refcnt` and `ob_type`, which changes the layout of `PyModuleDef`.
//! And CPython before 3.11 (`cfg(cpython_before_3_11)`) has `PyObject_CallOneArg` only as an
//! inline function of its headers. The extension links against none of them: the interpreter
//! that loads it provides them.

#![allow(non_camel_case_types, non_snake_case, non_upper_case_globals)]

use std::ffi::{c_char, c_int, c_long, c_void};
use std::ptr;

pub use qirex_factory::ffi::PyObject;
use qirex_factory::CApi;

pub type Py_ssize_t = isize;
pub type PyCFunction = unsafe extern "C" fn(*mut PyObject, *mut PyObject) -> *mut PyObject;

/// `PyObject_HEAD` of a static object (`PyObject` in `object.h`; `cpyext_object.h` on PyPy).
#[repr(C)]
pub struct PyObjectHead {
    pub ob_refcnt: Py_ssize_t,
    #[cfg(pypy)]
    pub ob_pypy_link: Py_ssize_t,
    pub ob_type: *mut c_void,
}

#[repr(C)]
pub struct PyModuleDef_Base {
    pub ob_base: PyObjectHead,
    pub m_init: Option<unsafe extern "C" fn() -> *mut PyObject>,
    pub m_index: Py_ssize_t,
    pub m_copy: *mut PyObject,
}

/// `PyModuleDef_HEAD_INIT`.
pub const PyModuleDef_HEAD_INIT: PyModuleDef_Base = PyModuleDef_Base {
    ob_base: PyObjectHead {
        ob_refcnt: 1,
        #[cfg(pypy)]
        ob_pypy_link: 0,
        ob_type: ptr::null_mut(),
    },
    m_init: None,
    m_index: 0,
    m_copy: ptr::null_mut(),
};

#[repr(C)]
pub struct PyMethodDef {
    pub ml_name: *const c_char,
    pub ml_meth: Option<PyCFunction>,
    pub ml_flags: c_int,
    pub ml_doc: *const c_char,
}

pub const METH_VARARGS: c_int = 0x0001;

#[repr(C)]
pub struct PyModuleDef {
    pub m_base: PyModuleDef_Base,
    pub m_name: *const c_char,
    pub m_doc: *const c_char,
    pub m_size: Py_ssize_t,
    pub m_methods: *mut PyMethodDef,
    pub m_slots: *mut c_void,
    pub m_traverse: *mut c_void,
    pub m_clear: *mut c_void,
    pub m_free: *mut c_void,
}

/// `PYTHON_API_VERSION`, what `PyModule_Create` passes (1013 on both interpreters).
pub const PYTHON_API_VERSION: c_int = 1013;

extern "C" {
    #[cfg_attr(pypy, link_name = "PyPyModule_Create2")]
    pub fn PyModule_Create2(def: *mut PyModuleDef, api_version: c_int) -> *mut PyObject;
    /// Without `#` formats, which would need the `_SizeT` variant.
    #[cfg_attr(pypy, link_name = "PyPyArg_ParseTuple")]
    pub fn PyArg_ParseTuple(args: *mut PyObject, format: *const c_char, ...) -> c_int;
    #[cfg_attr(pypy, link_name = "PyPyUnicode_AsUTF8AndSize")]
    pub fn PyUnicode_AsUTF8AndSize(text: *mut PyObject, size: *mut Py_ssize_t) -> *const c_char;
    /// `callable(arg)`, through vectorcall where the callable has it.
    #[cfg(not(cpython_before_3_11))]
    #[cfg_attr(pypy, link_name = "PyPyObject_CallOneArg")]
    pub fn PyObject_CallOneArg(callable: *mut PyObject, arg: *mut PyObject) -> *mut PyObject;
    #[cfg(cpython_before_3_11)]
    fn PyObject_VectorcallDict(
        callable: *mut PyObject,
        args: *const *mut PyObject,
        nargsf: usize,
        kwargs: *mut PyObject,
    ) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyLong_FromLong")]
    pub fn PyLong_FromLong(value: c_long) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPy_IncRef")]
    pub fn Py_IncRef(object: *mut PyObject);
    #[cfg(not(pypy))] // PyPy's is a call of its own: Py_DECREF below does without it
    pub fn Py_DecRef(object: *mut PyObject);
    #[cfg(pypy)]
    #[link_name = "_PyPy_Dealloc"]
    fn _Py_Dealloc(object: *mut PyObject);

    #[cfg_attr(pypy, link_name = "PyPyErr_SetString")]
    pub fn PyErr_SetString(exception: *mut PyObject, message: *const c_char);
    #[cfg_attr(pypy, link_name = "PyPyErr_SetFromErrnoWithFilename")]
    pub fn PyErr_SetFromErrnoWithFilename(
        exception: *mut PyObject,
        filename: *const c_char,
    ) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyErr_Fetch")]
    pub fn PyErr_Fetch(kind: *mut *mut PyObject, value: *mut *mut PyObject, tb: *mut *mut PyObject);
    #[cfg_attr(pypy, link_name = "PyPyErr_NormalizeException")]
    pub fn PyErr_NormalizeException(
        kind: *mut *mut PyObject,
        value: *mut *mut PyObject,
        tb: *mut *mut PyObject,
    );
    #[cfg_attr(pypy, link_name = "PyPyErr_Restore")]
    pub fn PyErr_Restore(kind: *mut PyObject, value: *mut PyObject, tb: *mut PyObject);
    #[cfg_attr(pypy, link_name = "PyPyException_SetCause")]
    pub fn PyException_SetCause(exception: *mut PyObject, cause: *mut PyObject);
    #[cfg_attr(pypy, link_name = "PyPyException_SetContext")]
    pub fn PyException_SetContext(exception: *mut PyObject, context: *mut PyObject);
    #[cfg_attr(pypy, link_name = "PyPyException_SetTraceback")]
    pub fn PyException_SetTraceback(exception: *mut PyObject, traceback: *mut PyObject) -> c_int;
    #[cfg_attr(pypy, link_name = "PyPyErr_Occurred")]
    pub fn PyErr_Occurred() -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyErr_ExceptionMatches")]
    pub fn PyErr_ExceptionMatches(exception: *mut PyObject) -> c_int;
    #[cfg_attr(pypy, link_name = "PyPyUnicode_FromStringAndSize")]
    pub fn PyUnicode_FromStringAndSize(data: *const c_char, size: Py_ssize_t) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyImport_Import")]
    pub fn PyImport_Import(name: *mut PyObject) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyObject_GetAttrString")]
    pub fn PyObject_GetAttrString(object: *mut PyObject, name: *const c_char) -> *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyCapsule_GetPointer")]
    pub fn PyCapsule_GetPointer(capsule: *mut PyObject, name: *const c_char) -> *mut c_void;

    /// `Py_None` is its address.
    #[cfg_attr(pypy, link_name = "_PyPy_NoneStruct")]
    pub static mut _Py_NoneStruct: PyObject;
    #[cfg_attr(pypy, link_name = "PyPyExc_Exception")]
    pub static mut PyExc_Exception: *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyExc_ImportError")]
    pub static mut PyExc_ImportError: *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyExc_OSError")]
    pub static mut PyExc_OSError: *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyExc_SystemError")]
    pub static mut PyExc_SystemError: *mut PyObject;
    #[cfg_attr(pypy, link_name = "PyPyExc_ValueError")]
    pub static mut PyExc_ValueError: *mut PyObject;
}

/// `PyObject_CallOneArg` of CPython 3.9 and 3.10, whose headers define it inline: the same call,
/// through the vectorcall entry they export (the callable may use the slot before `arg`, as
/// `PY_VECTORCALL_ARGUMENTS_OFFSET` allows).
///
/// # Safety
///
/// The GIL is held, and both objects are alive.
#[cfg(cpython_before_3_11)]
pub unsafe fn PyObject_CallOneArg(callable: *mut PyObject, arg: *mut PyObject) -> *mut PyObject {
    const PY_VECTORCALL_ARGUMENTS_OFFSET: usize = 1 << (usize::BITS - 1);
    let mut args = [ptr::null_mut(), arg];
    let nargsf = 1 | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyObject_VectorcallDict(callable, args.as_mut_ptr().add(1), nargsf, ptr::null_mut())
}

/// `Py_DECREF`: how the engine gives a reference back, and how the records the factory makes for
/// it are released. On CPython, the exported `Py_DecRef`, right for every version (3.12 skips
/// immortal objects, free-threaded builds count otherwise). On PyPy, where an exported function
/// costs a cpyext call of its own (about 60 instructions more per object under callgrind), what
/// the macro of PyPy 7.3's object.h does: the count down by one, and `_Py_Dealloc` at zero.
///
/// # Safety
///
/// The GIL is held, and the caller owns a reference to `object`, which it gives up.
#[cfg(pypy)]
pub unsafe extern "C" fn Py_DECREF(object: *mut PyObject) {
    let head = object.cast::<PyObjectHead>();
    (*head).ob_refcnt -= 1;
    if (*head).ob_refcnt == 0 {
        _Py_Dealloc(object);
    }
}
#[cfg(not(pypy))]
pub use Py_DecRef as Py_DECREF;

/// The functions qirex_factory::import calls, from the declarations above; what it makes is
/// released with `Py_DECREF`.
///
/// # Safety
///
/// Runs inside the interpreter (it reads `PyExc_ImportError` and `PyExc_Exception`).
pub unsafe fn c_api() -> CApi {
    CApi {
        PyUnicode_FromStringAndSize,
        PyImport_Import,
        PyObject_GetAttrString,
        PyCapsule_GetPointer,
        PyErr_Occurred,
        PyErr_ExceptionMatches,
        PyErr_Fetch,
        PyErr_NormalizeException,
        PyErr_Restore,
        PyErr_SetString,
        PyException_SetCause,
        PyException_SetContext,
        PyException_SetTraceback,
        Py_IncRef,
        Py_DecRef: Py_DECREF,
        PyExc_ImportError,
        PyExc_Exception,
    }
}
