//! The crate against the sources it mirrors, read at test time: the `ImportError` texts against
//! the format strings of `QirexFactory_Import` in `include/qirex_factory.h`, and the enumeration
//! classes and members against qirex's own table of them (`src/types/enum_tables.hpp`).

use std::path::Path;

use qirex_factory::ffi::{QirexFactoryAPI, ABI_MAJOR, ABI_MINOR};
use qirex_factory::{
    CandleInterval, EnumClass, EventType, ImportError, Member, OrderStatus, RunMode, Time,
    TradeKind, TradeSide, TradeType,
};

fn read(path: &str) -> String {
    let path = Path::new(env!("CARGO_MANIFEST_DIR")).join("../../..").join(path);
    std::fs::read_to_string(&path).unwrap_or_else(|error| panic!("{}: {error}", path.display()))
}

/// The header's texts of qirex_factory's C API (its string literals, adjacent ones joined, outside
/// comments, that begin with "qirex_factory C API"): the formats of its ImportErrors.
fn import_error_formats() -> Vec<String> {
    let header = read("include/qirex_factory.h");
    let mut code = String::new(); // the header without its comments
    let mut rest = header.as_str();
    while let Some(start) = rest.find("/*") {
        code += &rest[..start];
        rest = &rest[start + rest[start..].find("*/").unwrap() + 2..];
    }
    code += rest;
    let mut formats: Vec<String> = Vec::new();
    let mut joined = false; // the last token was a string literal
    let mut rest = code.as_str();
    while let Some(start) = rest.find(|c: char| c == '"' || !c.is_whitespace()) {
        rest = &rest[start..];
        let literal = match rest.strip_prefix('"') {
            Some(literal) => literal,
            None => {
                joined = false;
                rest = &rest[rest.chars().next().unwrap().len_utf8()..];
                continue;
            }
        };
        let end = literal.find('"').unwrap(); // the texts hold no escaped quotes
        match formats.last_mut() {
            Some(last) if joined => *last += &literal[..end],
            _ => formats.push(literal[..end].to_string()),
        }
        joined = true;
        rest = &literal[end + 1..];
    }
    formats.retain(|format| format.starts_with("qirex_factory C API"));
    formats
}

/// The numbers that `message` holds where `format` has `%u` or `%zu`, if it is that format.
fn numbers_in(message: &str, format: &str) -> Option<Vec<u64>> {
    let pieces: Vec<&str> = format.split("%zu").flat_map(|part| part.split("%u")).collect();
    let mut rest = message.strip_prefix(pieces[0])?;
    let mut numbers = Vec::new();
    for piece in &pieces[1..] {
        let digits = rest.len() - rest.trim_start_matches(|c: char| c.is_ascii_digit()).len();
        numbers.push(rest[..digits].parse().ok()?);
        rest = rest[digits..].strip_prefix(piece)?;
    }
    rest.is_empty().then_some(numbers)
}

#[test]
fn import_error_texts_are_the_c_helpers() {
    let formats = import_error_formats();
    assert!(formats.len() >= 3, "the header's ImportError formats: {formats:?}");
    let table_size = std::mem::size_of::<QirexFactoryAPI>() as u64;
    let (major, minor) = (u64::from(ABI_MAJOR), u64::from(ABI_MINOR));
    // each error, and the numbers the C helper passes to its format, in its order
    let cases = [
        (ImportError::OtherMajor { major: 2, minor: 5 }, vec![2, 5, major]),
        (ImportError::OtherMajor { major: 0, minor: 0 }, vec![0, 0, major]),
        (ImportError::OlderMinor { major: 3, minor: 4 }, vec![3, 4, major, minor]),
        (ImportError::ShortTable { size: 24 }, vec![24, table_size, major, minor]),
    ];
    for (error, want) in cases {
        let message = error.to_string();
        let matched: Vec<Vec<u64>> =
            formats.iter().filter_map(|format| numbers_in(&message, format)).collect();
        assert_eq!(matched, [want], "{message:?} against the header's {formats:?}");
    }
}

/// qirex's enumerations as its C++ table declares them: each class with its members in order.
fn qirex_enumerations() -> Vec<(String, Vec<String>)> {
    let source = read("src/types/enum_tables.hpp");
    let start = source.find("#define QIREX_ENUMERATIONS(X)").unwrap();
    let end = start + source[start..].find("// clang-format on").unwrap();
    let table = source[start..end].replace("\\\n", " ");
    table
        .split("X(")
        .skip(1) // the macro's name, before the first row
        .map(|row| {
            let row = &row[..row.rfind(')').unwrap()];
            let mut parts = row.split(',').map(str::trim);
            let class = parts.next().unwrap().to_string();
            let members = parts.skip(1).map(|member| member.trim_matches('"').to_string());
            (class, members.collect())
        })
        .collect()
}

fn rust_members<M: Member + std::fmt::Debug>() -> (EnumClass, Vec<(i64, &'static str)>) {
    (M::CLASS, M::ALL.iter().map(|member| (member.value(), member.name())).collect())
}

#[test]
fn classes_and_members_are_qirexs() {
    let rust = [
        rust_members::<RunMode>(),
        rust_members::<TradeKind>(),
        rust_members::<TradeType>(),
        rust_members::<TradeSide>(),
        rust_members::<OrderStatus>(),
        rust_members::<CandleInterval>(),
        rust_members::<EventType>(),
    ];
    let qirex = qirex_enumerations();
    assert_eq!(qirex.len(), EnumClass::ALL.len(), "{qirex:?}");
    for (number, ((class, members), (name, want))) in rust.iter().zip(&qirex).enumerate() {
        assert_eq!(EnumClass::ALL[number], *class);
        assert_eq!(class.number() as usize, number, "{name}: registered as class {number}");
        assert_eq!(format!("{class:?}"), *name);
        let want: Vec<(i64, &str)> = (0..).zip(want.iter().map(String::as_str)).collect();
        assert_eq!(*members, want, "{name}: the value of a member is its place");
    }
}

#[test]
fn milliseconds_split_with_floored_division() {
    let cases = [
        (0, 0, 0),
        (1_700_000_000_123, 1_700_000_000, 123_000_000),
        (-1, -1, 999_000_000),
        (-1000, -1, 0),
        (-1001, -2, 999_000_000),
        (i64::MAX, 9_223_372_036_854_775, 807_000_000),
        (i64::MIN, -9_223_372_036_854_776, 192_000_000),
    ];
    for (millis, seconds, nanoseconds) in cases {
        assert_eq!(Time::from_millis(millis), Time { seconds, nanoseconds }, "{millis} ms");
    }
}
