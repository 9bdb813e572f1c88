"""The README's Python examples run as written."""
import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("source", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(source):
    exec(compile(source, str(README), "exec"), {})


def test_readme_rust_is_the_example_engines_code():
    """The README's Rust is the lines of the Rust example engine between its two markers, which
    `make rust-example` compiles for both interpreters."""
    [block] = re.findall(r"```rust\n(.*?)```", README.read_text(encoding="utf-8"), re.S)
    source = (README.parent / "examples" / "rust_engine" / "src" / "lib.rs").read_text()
    marked = re.search(r"^// readme: begin[^\n]*\n(.*?)^// readme: end$", source, re.S | re.M)
    assert marked and "qirex_factory::import" in marked.group(1)
    assert block == marked.group(1)
