//! Which interpreter the module is for: PyPy exports the C API with the prefix `PyPy` and gives
//! every object one more header field, so `cfg(pypy)` switches the declarations of src/python.rs;
//! CPython before 3.11 exports no `PyObject_CallOneArg` (`cfg(cpython_before_3_11)`). The
//! interpreter is $QIREX_PYTHON, else `python3`.

use std::process::Command;

fn main() {
    println!("cargo:rerun-if-env-changed=QIREX_PYTHON");
    println!("cargo:rustc-check-cfg=cfg(pypy)");
    println!("cargo:rustc-check-cfg=cfg(cpython_before_3_11)");
    let python = std::env::var("QIREX_PYTHON").unwrap_or_else(|_| "python3".to_string());
    let output = Command::new(&python)
        .args(["-c", "import sys; print(sys.implementation.name, sys.version_info >= (3, 11))"])
        .output()
        .unwrap_or_else(|error| panic!("{python} (QIREX_PYTHON) could not run: {error}"));
    assert!(output.status.success(), "{python}: {}", String::from_utf8_lossy(&output.stderr));
    match String::from_utf8_lossy(&output.stdout).trim() {
        "pypy True" | "pypy False" => println!("cargo:rustc-cfg=pypy"),
        "cpython True" => {}
        "cpython False" => println!("cargo:rustc-cfg=cpython_before_3_11"),
        other => panic!("{python} is {other}: the engine is built for CPython or PyPy"),
    }
}
