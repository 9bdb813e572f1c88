"""The README's Python examples run as written."""

import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("source", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(source):
    exec(compile(source, str(README), "exec"), {})


# The README's Rust blocks, in order: the lines of the example engines' sources between their
# two markers, which `make rust-example` compiles for both interpreters, and what each must show.
RUST_SOURCES = [
    ("rust_engine/src/bars.rs", "Candle {"),
    ("pyo3_engine/src/lib.rs", "qirex_factory::import_pyo3(py)"),
    ("rust_engine/src/lib.rs", "qirex_factory::import(gil"),
    ("rust_engine/src/sources.rs", "impl RecordSource for Candles"),
]


def test_readme_rust_is_the_example_engines_code():
    """The README's Rust is the lines of the Rust example engines between their markers."""
    blocks = re.findall(r"```rust\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    assert len(blocks) == len(RUST_SOURCES)
    for block, (path, shown) in zip(blocks, RUST_SOURCES):
        source = (README.parent / "examples" / path).read_text()
        marked = re.search(r"^// readme: begin[^\n]*\n(.*?)^// readme: end$", source, re.S | re.M)
        assert marked and shown in marked.group(1), path
        assert block == marked.group(1), path
