//! `import` against a stand-in interpreter (tests/fake): the steps of `QirexFactory_Import` in
//! its order, each reference it takes given back; the checks of the table; the `ImportError` it
//! leaves set, raised from the failure of the step that failed; and an exception that is no
//! `Exception`, passed on unchanged.

mod fake;

use std::ptr;

use qirex_factory::ffi::QirexFactoryAPI;
use qirex_factory::{import, Factory, Gil, ImportError};

const UNAVAILABLE: &str = "qirex_factory C API could not be imported from qirex_factory._C_API";

fn gil() -> Gil<'static> {
    // SAFETY: the stand-in interpreter has no lock; the token only has to exist.
    unsafe { Gil::assume_held() }
}

fn imported() -> Result<Factory, ImportError> {
    // SAFETY: the stand-in functions take the stand-in objects.
    unsafe { import(gil(), &fake::c_api()) }
}

/// The calls of the steps up to `last`, each reference given back once the next step has it.
fn steps_to(last: &str) -> Vec<String> {
    let steps = [
        ("PyUnicode_FromStringAndSize", "PyUnicode_FromStringAndSize(\"qirex_factory\")"),
        ("PyImport_Import", "PyImport_Import(\"qirex_factory\")"),
        ("", "Py_DecRef(\"qirex_factory\")"),
        ("PyObject_GetAttrString", "PyObject_GetAttrString(module \"qirex_factory\", _C_API)"),
        ("", "Py_DecRef(module \"qirex_factory\")"),
        ("PyCapsule_GetPointer", "PyCapsule_GetPointer(_C_API, qirex_factory._C_API)"),
        ("", "Py_DecRef(_C_API)"),
    ];
    let end = steps.iter().position(|&(step, _)| step == last).unwrap();
    // a step's own reference is given back after it, whether or not the next one succeeds
    let end = if last == "PyUnicode_FromStringAndSize" { end } else { end + 1 };
    steps[..=end].iter().map(|&(_, call)| call.to_string()).collect()
}

#[test]
fn the_table_is_checked_as_the_c_helper_checks_it() {
    let full = std::mem::size_of::<QirexFactoryAPI>();
    #[rustfmt::skip]
    let cases: [(u32, u32, usize, Result<(), ImportError>); 8] = [
        (1, 1, full, Ok(())),
        (1, 7, full + 24, Ok(())), // newer, with functions this crate does not know
        (1, 0, full - 8, Err(ImportError::OlderMinor { major: 1, minor: 0 })), // no sources
        (2, 0, full, Err(ImportError::OtherMajor { major: 2, minor: 0 })),
        (0, 9, full, Err(ImportError::OtherMajor { major: 0, minor: 9 })),
        (2, 0, 8, Err(ImportError::OtherMajor { major: 2, minor: 0 })), // the major comes first
        (1, 1, full - 8, Err(ImportError::ShortTable { size: full - 8 })),
        (1, 3, 0, Err(ImportError::ShortTable { size: 0 })),
    ];
    for (major, minor, size, want) in cases {
        let table = fake::table(major, minor, size);
        fake::capsule_holds(table as *const QirexFactoryAPI as *const _);
        let got = imported();
        let case = format!("table {major}.{minor} of {size} bytes");
        let mut calls = steps_to("PyCapsule_GetPointer");
        match want {
            Ok(()) => {
                assert!(ptr::eq(got.expect(&case).table(), table), "{case}");
                assert_eq!(fake::pending(), ["NULL", "NULL", "NULL"], "{case}");
            }
            Err(error) => {
                assert_eq!(got.unwrap_err(), error, "{case}");
                let message = error.to_string();
                calls.push(format!("PyErr_SetString(ImportError, {message:?})"));
                let raised = format!("ImportError({message:?})");
                assert_eq!(fake::pending(), ["ImportError", raised.as_str(), "NULL"], "{case}");
            }
        }
        assert_eq!(fake::calls(), calls, "{case}");
    }
}

#[test]
fn a_step_that_fails_is_the_cause_of_the_import_error() {
    let raised = format!("ImportError({UNAVAILABLE:?})");
    let failures = [
        ("PyUnicode_FromStringAndSize", "MemoryError"),
        ("PyImport_Import", "ModuleNotFoundError"),
        ("PyImport_Import", "RuntimeError"), // qirex_factory's own import failed: its error
        ("PyObject_GetAttrString", "AttributeError"),
        ("PyCapsule_GetPointer", "ValueError"),
    ];
    for (step, class) in failures {
        for traceback in [fake::object("traceback"), ptr::null_mut()] {
            fake::capsule_holds(ptr::null());
            fake::step_fails(step, [fake::object(class), fake::object("failure"), traceback]);
            let case = format!("{step} fails with {class}, traceback {}", fake::name(traceback));
            assert_eq!(imported().unwrap_err(), ImportError::Unavailable, "{case}");

            let traceback = fake::name(traceback);
            let mut want = steps_to(step);
            want.extend([
                "PyErr_Occurred".to_string(),
                "PyErr_ExceptionMatches(Exception)".to_string(),
                format!("PyErr_Fetch -> {class}, failure, {traceback}"),
                format!("PyErr_NormalizeException({class}, failure, {traceback})"),
            ]);
            if traceback != "NULL" {
                // the failure keeps its traceback, and the reference fetched with it goes back
                want.push(format!("PyException_SetTraceback(failure, {traceback})"));
            }
            want.push(format!("Py_DecRef({class})"));
            if traceback != "NULL" {
                want.push(format!("Py_DecRef({traceback})"));
            }
            want.extend([
                format!("PyErr_SetString(ImportError, {UNAVAILABLE:?})"),
                format!("PyErr_Fetch -> ImportError, {raised}, NULL"),
                format!("PyErr_NormalizeException(ImportError, {raised}, NULL)"),
                // the fetched reference and one more: the context and the cause take one each
                "Py_IncRef(failure)".to_string(),
                format!("PyException_SetContext({raised}, failure)"),
                format!("PyException_SetCause({raised}, failure)"),
                format!("PyErr_Restore(ImportError, {raised}, NULL)"),
            ]);
            assert_eq!(fake::calls(), want, "{case}");
            assert_eq!(fake::pending(), ["ImportError", raised.as_str(), "NULL"], "{case}");
        }
    }
}

#[test]
fn an_exception_that_is_no_exception_passes_unchanged() {
    for (step, class) in
        [("PyImport_Import", "KeyboardInterrupt"), ("PyObject_GetAttrString", "SystemExit")]
    {
        fake::capsule_holds(ptr::null());
        fake::step_fails(step, [fake::object(class), fake::object("stop"), fake::object("tb")]);
        assert_eq!(imported().unwrap_err(), ImportError::Interrupted, "{step}");
        let mut want = steps_to(step);
        want.extend([
            "PyErr_Occurred".to_string(),
            "PyErr_ExceptionMatches(Exception)".to_string(),
        ]);
        assert_eq!(fake::calls(), want, "{step}");
        assert_eq!(fake::pending(), [class, "stop", "tb"], "{step}: left as it was");
    }
}

#[test]
fn a_step_that_fails_without_an_exception_still_raises_import_error() {
    fake::capsule_holds(ptr::null());
    fake::step_fails("PyCapsule_GetPointer", [ptr::null_mut(); 3]);
    assert_eq!(imported().unwrap_err(), ImportError::Unavailable);
    let mut want = steps_to("PyCapsule_GetPointer");
    want.extend([
        "PyErr_Occurred".to_string(),
        "PyErr_Fetch -> NULL, NULL, NULL".to_string(),
        "PyErr_NormalizeException(NULL, NULL, NULL)".to_string(),
        format!("PyErr_SetString(ImportError, {UNAVAILABLE:?})"),
    ]);
    assert_eq!(fake::calls(), want);
    let raised = format!("ImportError({UNAVAILABLE:?})");
    assert_eq!(fake::pending(), ["ImportError", raised.as_str(), "NULL"]);
}
