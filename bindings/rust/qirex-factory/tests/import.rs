//! `import` against a stand-in interpreter (tests/fake): the checks of `QirexFactory_Import` in
//! its order, the `ImportError` it leaves set, and the cause it chains when the capsule itself
//! cannot be had, with every reference it takes given back.

mod fake;

use std::ptr;

use qirex_factory::{import, Gil, ImportError, QirexFactoryAPI};

const UNAVAILABLE: &str = "qirex_factory C API could not be imported from qirex_factory._C_API";

fn gil() -> Gil<'static> {
    // SAFETY: the stand-in interpreter has no lock; the token only has to exist.
    unsafe { Gil::assume_held() }
}

#[test]
fn the_table_is_checked_as_the_c_helper_checks_it() {
    let full = std::mem::size_of::<QirexFactoryAPI>();
    #[rustfmt::skip]
    let cases: [(u32, u32, usize, Result<(), ImportError>); 7] = [
        (1, 0, full, Ok(())),
        (1, 7, full + 24, Ok(())), // newer, with functions this crate does not know
        (2, 0, full, Err(ImportError::OtherMajor { major: 2, minor: 0 })),
        (0, 9, full, Err(ImportError::OtherMajor { major: 0, minor: 9 })),
        (2, 0, 8, Err(ImportError::OtherMajor { major: 2, minor: 0 })), // the major comes first
        (1, 0, full - 8, Err(ImportError::ShortTable { size: full - 8 })),
        (1, 3, 0, Err(ImportError::ShortTable { size: 0 })),
    ];
    let import_error = fake::object("ImportError");
    for (major, minor, size, want) in cases {
        let table = fake::table(major, minor, size);
        fake::capsule_import_gives(ptr::from_ref(table).cast(), [ptr::null_mut(); 3]);
        // SAFETY: the stand-in functions take the stand-in objects.
        let got = unsafe { import(gil(), &fake::c_api(import_error)) };
        let case = format!("table {major}.{minor} of {size} bytes");
        let mut calls = vec!["PyCapsule_Import(qirex_factory._C_API, 0)".to_string()];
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
fn a_capsule_that_cannot_be_had_raises_import_error_from_the_failure() {
    let import_error = fake::object("ImportError");
    let raised = format!("ImportError({UNAVAILABLE:?})");
    for traceback in [fake::object("traceback"), ptr::null_mut()] {
        let failure = [fake::object("ModuleNotFoundError"), fake::object("failure"), traceback];
        fake::capsule_import_gives(ptr::null(), failure);
        // SAFETY: as above.
        let got = unsafe { import(gil(), &fake::c_api(import_error)) };
        assert_eq!(got.unwrap_err(), ImportError::Unavailable);
        assert_eq!(got.unwrap_err().to_string(), UNAVAILABLE);

        let mut want = vec![
            "PyCapsule_Import(qirex_factory._C_API, 0)".to_string(),
            format!("PyErr_Fetch -> ModuleNotFoundError, failure, {}", fake::name(traceback)),
            format!(
                "PyErr_NormalizeException(ModuleNotFoundError, failure, {})",
                fake::name(traceback)
            ),
        ];
        if !traceback.is_null() {
            // the failure keeps its traceback, and the reference fetched with it is given back
            want.push("PyException_SetTraceback(failure, traceback)".to_string());
            want.push("Py_DecRef(traceback)".to_string());
        }
        want.extend([
            "Py_DecRef(ModuleNotFoundError)".to_string(),
            format!("PyErr_SetString(ImportError, {UNAVAILABLE:?})"),
            format!("PyErr_Fetch -> ImportError, {raised}, NULL"),
            format!("PyErr_NormalizeException(ImportError, {raised}, NULL)"),
            // the fetched reference and one more: the cause and the context take one each
            "Py_IncRef(failure)".to_string(),
            format!("PyException_SetCause({raised}, failure)"),
            format!("PyException_SetContext({raised}, failure)"),
            format!("PyErr_Restore(ImportError, {raised}, NULL)"),
        ]);
        assert_eq!(fake::calls(), want);
        assert_eq!(fake::pending(), ["ImportError", raised.as_str(), "NULL"]);
    }
}

#[test]
fn a_capsule_import_that_fails_without_an_exception_still_raises_import_error() {
    let import_error = fake::object("ImportError");
    fake::capsule_import_gives(ptr::null(), [ptr::null_mut(); 3]);
    // SAFETY: as above.
    let got = unsafe { import(gil(), &fake::c_api(import_error)) };
    assert_eq!(got.unwrap_err(), ImportError::Unavailable);
    assert_eq!(
        fake::calls(),
        [
            "PyCapsule_Import(qirex_factory._C_API, 0)".to_string(),
            "PyErr_Fetch -> NULL, NULL, NULL".to_string(),
            format!("PyErr_SetString(ImportError, {UNAVAILABLE:?})"),
        ]
    );
    let raised = format!("ImportError({UNAVAILABLE:?})");
    assert_eq!(fake::pending(), ["ImportError", raised.as_str(), "NULL"]);
}
