//! The import of the table, step for step and text for text the C helper `QirexFactory_Import`,
//! and the safe makers that call through it.

use std::ffi::c_void;
use std::fmt;
use std::mem::size_of;
use std::ptr::{self, NonNull};

use crate::abi::{EnumClass, QirexFactoryAPI, ABI_MAJOR, ABI_MINOR, CAPSULE_NAME};
use crate::members::Member;
use crate::python::{CApi, ExceptionSet, Gil, Owned, PyObject, Release};
use crate::records::{Candle, Order, Pair, Position};
use crate::sources::{raw_source, RecordSource};

/// Why the table could not be had. Except for [`Interrupted`](ImportError::Interrupted), an
/// `ImportError` with this text is set in the interpreter when [`import`] returns it.
#[derive(Clone, Copy, Debug, PartialEq, Eq)]
pub enum ImportError {
    /// The capsule could not be had: `qirex_factory` is not installed or fails to import, has no
    /// `_C_API`, or that is not a capsule of the name [`CAPSULE_NAME`](crate::ffi::CAPSULE_NAME).
    /// The `ImportError`'s `__cause__` (and `__context__`) is the exception that said so
    /// (`ModuleNotFoundError`, the module's own error, `AttributeError`, `ValueError`).
    Unavailable,
    /// An exception that is no `Exception` (`KeyboardInterrupt`, `SystemExit`) stopped the import
    /// on its way to the capsule. No `ImportError` is raised: that exception is left set as it
    /// was.
    Interrupted,
    /// The table is of another major version than [`ABI_MAJOR`](crate::ffi::ABI_MAJOR).
    OtherMajor {
        /// The table's major version.
        major: u32,
        /// The table's minor version.
        minor: u32,
    },
    /// The table's minor version is older than [`ABI_MINOR`](crate::ffi::ABI_MINOR).
    OlderMinor {
        /// The table's major version.
        major: u32,
        /// The table's minor version.
        minor: u32,
    },
    /// The table holds fewer bytes than the [`QirexFactoryAPI`](crate::ffi::QirexFactoryAPI) of
    /// this version.
    ShortTable {
        /// The size the table gives for itself.
        size: usize,
    },
}

impl fmt::Display for ImportError {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        let name = CAPSULE_NAME.to_str().unwrap_or("the capsule");
        let full = size_of::<QirexFactoryAPI>();
        match *self {
            ImportError::Unavailable => {
                write!(f, "qirex_factory C API could not be imported from {name}")
            }
            ImportError::Interrupted => write!(
                f,
                "the import of qirex_factory C API from {name} was stopped by an exception that \
                 is no Exception"
            ),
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
                "qirex_factory C API table holds {size} bytes, fewer than the {full} of version \
                 {ABI_MAJOR}.{ABI_MINOR}: the installed qirex is damaged"
            ),
        }
    }
}

impl std::error::Error for ImportError {}

/// The checks of `QirexFactory_Import`, in its order, on the three numbers a table begins with.
fn check_table(major: u32, minor: u32, size: usize) -> Result<(), ImportError> {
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

/// Imports the table and checks it as `QirexFactory_Import` does, with the same steps: the module
/// `qirex_factory` imported (`PyImport_Import`), its attribute `_C_API` read, the table taken out
/// of the capsule by its name (`PyCapsule_GetPointer`). Call it once, from the extension's
/// `PyInit_*`, and keep the [`Factory`] (it is `Copy`, `Send` and `Sync`: a `static` cell holds
/// it well). With the feature `pyo3`, `import_pyo3` fills `c_api` itself.
///
/// On failure an exception is set in the interpreter, the returned [`ImportError`] says which,
/// and returning null from `PyInit_*` passes it on. It is `ImportError` with the text of the
/// returned value; when the capsule itself could not be had it is raised from the exception that
/// said so, as `raise ImportError(...) from exc` would (`__cause__` and `__context__`, the
/// exception keeping its traceback), unless that exception is no `Exception`, which is left set
/// unchanged ([`ImportError::Interrupted`]).
///
/// ```no_run
/// use qirex_factory::{CApi, Factory, Gil, ImportError};
///
/// /// In `PyInit_*`, with `c_api` filled from the extension's own declarations.
/// unsafe fn import_table(c_api: &CApi) -> Result<Factory, ImportError> {
///     let gil = Gil::assume_held(); // PyInit_* runs with the GIL held
///     qirex_factory::import(gil, c_api) // on Err, return null: the exception is set
/// }
/// ```
///
/// # Safety
///
/// The functions of `c_api` are those of the interpreter that runs the extension (or behave as
/// they do), and its exception classes are that interpreter's.
pub unsafe fn import<'py, O>(
    gil: impl Into<Gil<'py>>,
    c_api: &CApi<O>,
) -> Result<Factory, ImportError> {
    let _held = gil.into();
    // SAFETY: for pointer arguments, `*mut O` and `*mut PyObject` pass alike (O is Sized).
    let release: Release = std::mem::transmute(c_api.Py_DecRef);
    match NonNull::new(capsule_pointer(c_api)) {
        None => Err(raise_from_pending(c_api)),
        Some(table) => Factory::from_capsule_pointer(table, release).map_err(|error| {
            raise(c_api, error);
            error
        }),
    }
}

/// The capsule's pointer, or null with the exception that says why: the steps of
/// `QirexFactory_Import`, each reference given back as soon as the next step has what it needs.
unsafe fn capsule_pointer<O>(c_api: &CApi<O>) -> *mut c_void {
    // the capsule is the attribute after the last dot of its name, in the module before it
    let name = CAPSULE_NAME.to_bytes();
    let dot = name.iter().rposition(|&byte| byte == b'.');
    let module_name =
        (c_api.PyUnicode_FromStringAndSize)(name.as_ptr().cast(), dot.unwrap_or(0) as isize);
    if module_name.is_null() {
        return ptr::null_mut();
    }
    let module = (c_api.PyImport_Import)(module_name);
    (c_api.Py_DecRef)(module_name);
    if module.is_null() {
        return ptr::null_mut();
    }
    let attribute = CAPSULE_NAME.as_ptr().add(dot.map_or(0, |dot| dot + 1)); // NUL-terminated
    let capsule = (c_api.PyObject_GetAttrString)(module, attribute);
    (c_api.Py_DecRef)(module);
    if capsule.is_null() {
        return ptr::null_mut();
    }
    // ValueError for anything but a capsule of this name. The table outlives the capsule: it is
    // static in qirex_factory, which is never unloaded.
    let table = (c_api.PyCapsule_GetPointer)(capsule, CAPSULE_NAME.as_ptr());
    (c_api.Py_DecRef)(capsule);
    table
}

/// Sets `ImportError(error)`.
unsafe fn raise<O>(c_api: &CApi<O>, error: ImportError) {
    let mut message = error.to_string();
    message.push('\0'); // the texts hold no NUL of their own
    (c_api.PyErr_SetString)(c_api.PyExc_ImportError, message.as_ptr().cast());
}

/// `raise ImportError(...) from` the pending exception, as `QirexFactory_Import` does: unless that
/// is no `Exception`, which passes unchanged. The cause keeps its traceback and becomes the
/// `ImportError`'s `__cause__` and `__context__`.
unsafe fn raise_from_pending<O>(c_api: &CApi<O>) -> ImportError {
    if !(c_api.PyErr_Occurred)().is_null()
        && (c_api.PyErr_ExceptionMatches)(c_api.PyExc_Exception) == 0
    {
        return ImportError::Interrupted;
    }
    let (mut kind, mut cause, mut traceback) = (ptr::null_mut(), ptr::null_mut(), ptr::null_mut());
    (c_api.PyErr_Fetch)(&mut kind, &mut cause, &mut traceback);
    (c_api.PyErr_NormalizeException)(&mut kind, &mut cause, &mut traceback);
    if !cause.is_null() && !traceback.is_null() {
        (c_api.PyException_SetTraceback)(cause, traceback);
    }
    release_if_any(c_api, kind);
    release_if_any(c_api, traceback);

    raise(c_api, ImportError::Unavailable);
    if cause.is_null() {
        return ImportError::Unavailable; // nothing was pending: a bare ImportError
    }
    let (mut kind, mut error, mut traceback) = (ptr::null_mut(), ptr::null_mut(), ptr::null_mut());
    (c_api.PyErr_Fetch)(&mut kind, &mut error, &mut traceback);
    (c_api.PyErr_NormalizeException)(&mut kind, &mut error, &mut traceback);
    if error.is_null() {
        (c_api.Py_DecRef)(cause);
    } else {
        (c_api.Py_IncRef)(cause);
        (c_api.PyException_SetContext)(error, cause); // each of the two takes a reference
        (c_api.PyException_SetCause)(error, cause);
    }
    (c_api.PyErr_Restore)(kind, error, traceback);
    ImportError::Unavailable
}

/// `Py_XDECREF`.
unsafe fn release_if_any<O>(c_api: &CApi<O>, object: *mut O) {
    if !object.is_null() {
        (c_api.Py_DecRef)(object);
    }
}

/// The table of the installed `qirex_factory`, checked: what makes records.
///
/// Every maker needs the GIL (a [`Gil`] token, or anything that converts into one: with the
/// feature `pyo3`, a `Python<'py>`), copies what it is given, and returns the new object as an
/// [`Owned`], released when dropped, or [`ExceptionSet`] with the Python exception set:
/// `ValueError` for a time outside the years 1 to 9999 or nanoseconds beyond their range, the
/// field's name in front of its message ("open_time: ...").
///
/// ```no_run
/// use qirex_factory::{Candle, CandleInterval, ExceptionSet, Factory, Gil, Owned, Time, TradeKind};
///
/// fn first_candle<'py>(factory: &Factory, gil: Gil<'py>) -> Result<Owned<'py>, ExceptionSet> {
///     let open = Time { seconds: 1_709_056_800, nanoseconds: 0 }; // 2024-02-27T18:00:00Z
///     factory.new_candle(
///         gil,
///         &Candle {
///             kind: TradeKind::Spot,
///             code: "BTCUSDT",
///             interval: CandleInterval::Hour1,
///             open_time: open,
///             close_time: Time { seconds: open.seconds + 3599, nanoseconds: 999_000_000 },
///             open: 51_000.0,
///             high: 51_250.0,
///             low: 50_900.0,
///             close: 51_200.0,
///             volume: 12.5,
///             amount: 639_375.0,
///             trades: 311,
///         },
///     )
/// }
/// ```
#[derive(Clone, Copy, Debug)]
pub struct Factory {
    table: &'static QirexFactoryAPI,
    release: Release,
}

impl Factory {
    /// The table at `table` (the pointer in the capsule `qirex_factory._C_API`, for callers who
    /// take it out themselves), after the checks of `QirexFactory_Import`; the makers' results
    /// are released with `release`. Sets no Python exception.
    ///
    /// # Safety
    ///
    /// `table` points to the table of a loaded `qirex_factory` (at least its first three fields,
    /// and all of [`QirexFactoryAPI`] when they pass the checks), which stays loaded for the life
    /// of the process, as extension modules do; `release` is `Py_DecRef` of the interpreter that
    /// runs it, or does what that does.
    pub unsafe fn from_capsule_pointer(
        table: NonNull<c_void>,
        release: Release,
    ) -> Result<Factory, ImportError> {
        let table = table.cast::<QirexFactoryAPI>().as_ptr();
        check_table((*table).major, (*table).minor, (*table).size)?;
        Ok(Factory { table: &*table, release })
    }

    /// The table itself, for calls with the `#[repr(C)]` structs (unsafe: their texts are raw).
    pub fn table(&self) -> &'static QirexFactoryAPI {
        self.table
    }

    /// What the table returned, owned; null is the exception it set.
    #[inline]
    fn made<'py>(&self, gil: Gil<'py>, object: *mut PyObject) -> Result<Owned<'py>, ExceptionSet> {
        match NonNull::new(object) {
            // SAFETY: a table function's result is a new reference; `release` gives it back.
            Some(object) => Ok(unsafe { Owned::from_new_reference(gil, object, self.release) }),
            None => Err(ExceptionSet::left_by_the_table()),
        }
    }

    /// A new `qirex.Pair` holding `pair`.
    #[inline]
    pub fn new_pair<'py>(
        &self,
        gil: impl Into<Gil<'py>>,
        pair: &Pair<'_>,
    ) -> Result<Owned<'py>, ExceptionSet> {
        let fields = pair.to_raw();
        // SAFETY: the GIL is held, and the texts of `fields` borrow `pair` through the call.
        self.made(gil.into(), unsafe { (self.table.new_pair)(&fields) })
    }

    /// A new `qirex.Candle` holding `candle`.
    #[inline]
    pub fn new_candle<'py>(
        &self,
        gil: impl Into<Gil<'py>>,
        candle: &Candle<'_>,
    ) -> Result<Owned<'py>, ExceptionSet> {
        let fields = candle.to_raw();
        // SAFETY: as in new_pair.
        self.made(gil.into(), unsafe { (self.table.new_candle)(&fields) })
    }

    /// A new `qirex.Order` holding `order`.
    #[inline]
    pub fn new_order<'py>(
        &self,
        gil: impl Into<Gil<'py>>,
        order: &Order<'_>,
    ) -> Result<Owned<'py>, ExceptionSet> {
        let fields = order.to_raw();
        // SAFETY: as in new_pair.
        self.made(gil.into(), unsafe { (self.table.new_order)(&fields) })
    }

    /// A new `qirex.Position` holding `position`.
    #[inline]
    pub fn new_position<'py>(
        &self,
        gil: impl Into<Gil<'py>>,
        position: &Position<'_>,
    ) -> Result<Owned<'py>, ExceptionSet> {
        let fields = position.to_raw();
        // SAFETY: as in new_pair.
        self.made(gil.into(), unsafe { (self.table.new_position)(&fields) })
    }

    /// A new instance of the member's class holding its value: equal to the member of qirex, as a
    /// record field's value is (`new_enum(gil, OrderStatus::Filled)`).
    #[inline]
    pub fn new_enum<'py, M: Member>(
        &self,
        gil: impl Into<Gil<'py>>,
        member: M,
    ) -> Result<Owned<'py>, ExceptionSet> {
        self.new_enum_value(gil, M::CLASS, member.value())
    }

    /// 1.1. The capsule of a record source for `qirex_factory.read`, which takes `source` over:
    /// Python reads it in batches that its [`fill`](RecordSource::fill) pushes records into, with
    /// no Python object crossing per record, and the source is dropped once, when Python drops
    /// the capsule (or here, when the table fails to make it).
    ///
    /// ```no_run
    /// use qirex_factory::ffi::QirexCandle;
    /// use qirex_factory::{Batch, ExceptionSet, Factory, Gil, Owned, RecordSource};
    ///
    /// struct Nothing; // a source of no candles at all
    ///
    /// impl RecordSource for Nothing {
    ///     type Raw = QirexCandle;
    ///     fn fill(&mut self, _batch: &mut Batch<'_, QirexCandle>) -> Result<(), String> {
    ///         Ok(())
    ///     }
    /// }
    ///
    /// fn no_candles<'py>(factory: &Factory, gil: Gil<'py>) -> Result<Owned<'py>, ExceptionSet> {
    ///     factory.new_source(gil, Nothing) // the capsule, for Python
    /// }
    /// ```
    #[inline]
    pub fn new_source<'py, S: RecordSource>(
        &self,
        gil: impl Into<Gil<'py>>,
        source: S,
    ) -> Result<Owned<'py>, ExceptionSet> {
        let raw = raw_source(source);
        // SAFETY: the GIL is held; the table takes the source over, and releases it on failure.
        self.made(gil.into(), unsafe { (self.table.new_source)(&raw) })
    }

    /// A new instance of `class` holding `value`, for a value known only at run time: `ValueError`
    /// when the class has no such value.
    #[inline]
    pub fn new_enum_value<'py>(
        &self,
        gil: impl Into<Gil<'py>>,
        class: EnumClass,
        value: i64,
    ) -> Result<Owned<'py>, ExceptionSet> {
        // SAFETY: the GIL is held.
        self.made(gil.into(), unsafe { (self.table.new_enum)(class.number(), value) })
    }
}
