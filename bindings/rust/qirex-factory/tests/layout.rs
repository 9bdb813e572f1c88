//! The `#[repr(C)]` mirrors against the committed layout of the C ABI, `include/qirex_factory.abi`
//! (read here at test time; the C++ tests check the header against the same file): every struct's
//! size and every field's offset, in order, and no struct or field on one side only. The file
//! holds no alignments, so those are compared with what the C compiler says of the header itself.

use std::collections::BTreeMap;
use std::mem::{align_of, size_of, MaybeUninit};
use std::path::{Path, PathBuf};
use std::process::Command;

use qirex_factory::ffi::{
    QirexCandle, QirexFactoryAPI, QirexOrder, QirexPair, QirexPosition, QirexRecordSource,
    QirexText, QirexTime, ABI_MAJOR, ABI_MINOR, CAPSULE_NAME, FILL_FAILED, SOURCE_CAPSULE_NAME,
};
use qirex_factory::{EnumClass, RecordKind};

fn repository() -> PathBuf {
    Path::new(env!("CARGO_MANIFEST_DIR")).join("../../..")
}

struct Layout {
    name: &'static str,
    size: usize,
    align: usize,
    fields: Vec<(String, usize)>,
}

// The layout of a Rust struct with the fields listed. The pattern in `_every_field_listed` names
// every field without `..`: a field added on the Rust side and not listed here does not compile.
// Each offset is the field's address in an uninitialised value less the value's (what offset_of!
// gives, on the Rust the crate supports).
macro_rules! layout {
    ($ty:ident { $($field:ident),+ $(,)? }) => {{
        #[allow(dead_code)]
        fn _every_field_listed(value: &$ty) {
            let $ty { $($field: _),+ } = value;
        }
        let value = MaybeUninit::<$ty>::uninit();
        let base = value.as_ptr();
        Layout {
            name: stringify!($ty),
            size: size_of::<$ty>(),
            align: align_of::<$ty>(),
            fields: vec![$((
                stringify!($field).trim_start_matches("r#").to_string(),
                // SAFETY: the address of a field of the value, without reading it.
                unsafe { std::ptr::addr_of!((*base).$field) } as usize - base as usize,
            )),+],
        }
    }};
}

fn rust_layouts() -> Vec<Layout> {
    vec![
        layout!(QirexText { data, size }),
        layout!(QirexTime { seconds, nanoseconds }),
        layout!(QirexPair { kind, code, base, quote, min_volume, min_price, min_amount }),
        layout!(QirexCandle {
            kind,
            code,
            interval,
            open_time,
            close_time,
            open,
            high,
            low,
            close,
            volume,
            amount,
            trades,
        }),
        layout!(QirexOrder {
            id,
            kind,
            r#type,
            side,
            code,
            status,
            volume,
            price,
            filled_volume,
            filled_price,
            fee,
            create_time,
        }),
        layout!(QirexPosition { kind, code, side, volume, price, leverage }),
        layout!(QirexFactoryAPI {
            major,
            minor,
            size,
            new_pair,
            new_candle,
            new_order,
            new_position,
            new_enum,
            new_source,
        }),
        layout!(QirexRecordSource { kind, state, fill, release }),
    ]
}

/// What the layout file says: its struct lines and field lines, and its other lines by key.
#[derive(Default)]
struct AbiFile {
    sizes: BTreeMap<String, usize>,
    fields: BTreeMap<String, Vec<(String, usize)>>,
    other: BTreeMap<String, String>,
}

fn abi_file() -> AbiFile {
    let path = repository().join("include/qirex_factory.abi");
    let text = std::fs::read_to_string(&path)
        .unwrap_or_else(|error| panic!("{}: {error}", path.display()));
    let mut abi = AbiFile::default();
    for line in text.lines() {
        let words: Vec<&str> = line.split(' ').collect();
        match words[..] {
            [name, "size", n] => {
                abi.sizes.insert(name.to_string(), n.parse().unwrap());
            }
            [member, "offset", n] => {
                let (name, field) = member.split_once('.').unwrap();
                let fields = abi.fields.entry(name.to_string()).or_default();
                fields.push((field.to_string(), n.parse().unwrap()));
            }
            [key, ..]
                if matches!(
                    key,
                    "version"
                        | "capsule"
                        | "source"
                        | "QIREX_RUN_MODE"
                        | "QIREX_RECORD_PAIR"
                        | "QIREX_FILL_FAILED"
                ) =>
            {
                abi.other.insert(key.to_string(), line[key.len() + 1..].to_string());
            }
            _ => panic!("a line of {} that this test does not know: {line:?}", path.display()),
        }
    }
    abi
}

#[test]
fn every_struct_and_field_is_where_the_layout_file_says() {
    let abi = abi_file();
    let rust = rust_layouts();
    let mut wrong = Vec::new();
    for layout in &rust {
        match abi.sizes.get(layout.name) {
            None => wrong.push(format!("{}: not in the layout file", layout.name)),
            Some(&size) if size != layout.size => {
                wrong.push(format!("{}: {} bytes in Rust, {size} in C", layout.name, layout.size))
            }
            Some(_) => {}
        }
        let c_fields = abi.fields.get(layout.name).cloned().unwrap_or_default();
        if c_fields != layout.fields {
            wrong.push(format!("{}: Rust {:?}, C {c_fields:?}", layout.name, layout.fields));
        }
    }
    let in_rust: Vec<&str> = rust.iter().map(|layout| layout.name).collect();
    for name in abi.sizes.keys().chain(abi.fields.keys()) {
        if !in_rust.contains(&name.as_str()) {
            wrong.push(format!("{name}: in the layout file, not in Rust"));
        }
    }
    assert!(wrong.is_empty(), "the Rust mirrors differ from the C ABI:\n{}", wrong.join("\n"));
}

#[test]
fn version_class_numbers_and_capsule_are_the_layout_files() {
    let abi = abi_file();
    assert_eq!(abi.other["version"], format!("{ABI_MAJOR}.{ABI_MINOR}"));
    let (first, last) = (EnumClass::RunMode.number(), EnumClass::EventType.number());
    assert_eq!(abi.other["QIREX_RUN_MODE"], format!("{first}, QIREX_EVENT_TYPE {last}"));
    assert_eq!(abi.other["capsule"], CAPSULE_NAME.to_str().unwrap());
    let numbers: Vec<i32> = EnumClass::ALL.iter().map(|class| class.number()).collect();
    assert_eq!(numbers, (0..7).collect::<Vec<i32>>(), "the classes are numbered 0 to 6 in order");
    let (first, last) = (RecordKind::Pair.number(), RecordKind::Position.number());
    assert_eq!(abi.other["QIREX_RECORD_PAIR"], format!("{first}, QIREX_RECORD_POSITION {last}"));
    let kinds: Vec<i64> = RecordKind::ALL.iter().map(|kind| kind.number()).collect();
    assert_eq!(kinds, [0, 1, 2, 3], "the record kinds are numbered 0 to 3 in order");
    assert_eq!(abi.other["QIREX_FILL_FAILED"], FILL_FAILED.to_string());
    assert_eq!(abi.other["source"], format!("capsule {}", SOURCE_CAPSULE_NAME.to_str().unwrap()));
}

/// The C compiler's `_Alignof` of every struct, from the header itself (built against the
/// Python headers of `$QIREX_PYTHON`, else `python3`; the compiler is `$CC`, else `cc`).
fn c_alignments(names: &[&str]) -> BTreeMap<String, usize> {
    let python = std::env::var("QIREX_PYTHON").unwrap_or_else(|_| "python3".to_string());
    let include = Command::new(&python)
        .args(["-c", "import sysconfig; print(sysconfig.get_paths()['include'])"])
        .output()
        .unwrap_or_else(|error| panic!("{python} (QIREX_PYTHON) could not run: {error}"));
    assert!(include.status.success(), "{python}: {}", String::from_utf8_lossy(&include.stderr));
    let include = String::from_utf8(include.stdout).unwrap().trim().to_string();

    let dir = Path::new(env!("CARGO_TARGET_TMPDIR")).join("alignments");
    std::fs::create_dir_all(&dir).unwrap();
    let mut source =
        String::from("#include <stdio.h>\n#include \"qirex_factory.h\"\nint main(void) {\n");
    for name in names {
        source += &format!("    printf(\"{name} %zu\\n\", _Alignof({name}));\n");
    }
    source += "    return 0;\n}\n";
    std::fs::write(dir.join("alignments.c"), source).unwrap();

    let cc = std::env::var("CC").unwrap_or_else(|_| "cc".to_string());
    let program = dir.join("alignments");
    let built = Command::new(&cc)
        .args(["-std=c11", "-Wall", "-Wextra", "-Werror", "-isystem", &include, "-I"])
        .arg(repository().join("include"))
        .arg(dir.join("alignments.c"))
        .arg("-o")
        .arg(&program)
        .output()
        .unwrap_or_else(|error| panic!("{cc} (CC) could not run: {error}"));
    assert!(
        built.status.success(),
        "{cc} could not build the header against {include} (Python.h there? set QIREX_PYTHON to \
         an interpreter with its headers): {}",
        String::from_utf8_lossy(&built.stderr)
    );
    let output = Command::new(&program).output().unwrap();
    String::from_utf8(output.stdout)
        .unwrap()
        .lines()
        .map(|line| {
            let (name, align) = line.split_once(' ').unwrap();
            (name.to_string(), align.parse().unwrap())
        })
        .collect()
}

#[test]
fn every_struct_is_aligned_as_in_c() {
    let rust = rust_layouts();
    let names: Vec<&str> = rust.iter().map(|layout| layout.name).collect();
    let c = c_alignments(&names);
    let rust: BTreeMap<String, usize> =
        rust.iter().map(|layout| (layout.name.to_string(), layout.align)).collect();
    assert_eq!(rust, c, "alignments in Rust (left) and in C (right)");
}
