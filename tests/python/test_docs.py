"""The documents hold to the code: every Python block of every Markdown document runs as written,
every Rust block is the code of an example engine, every relative link reaches its file and
heading, and the platform table names tests that exist."""

import pathlib
import re

import pytest

from documents import ROOT, code_blocks, documents, prose

PYTHON = code_blocks("python")


@pytest.mark.parametrize(
    "path, index, source", PYTHON, ids=[f"{path}:{index}" for path, index, _ in PYTHON]
)
def test_python_block_runs(path, index, source):
    exec(compile(source, f"{ROOT / path} (block {index})", "exec"), {"__name__": "__main__"})


def marked_rust():
    """{file: its lines between `// docs: begin` and `// docs: end`} of the Rust example engines,
    which `make rust-example` compiles for both interpreters."""
    marked = {}
    for source in sorted((ROOT / "examples").rglob("*.rs")):
        for block in re.findall(
            r"^// docs: begin[^\n]*\n(.*?)^// docs: end$",
            source.read_text(encoding="utf-8"),
            re.S | re.M,
        ):
            marked[block] = source.relative_to(ROOT)
    return marked


def test_rust_blocks_are_the_example_engines_code():
    """Each Rust block of a document is one marked part of an example engine, and each marked
    part is shown."""
    marked = marked_rust()
    blocks = code_blocks("rust")
    assert blocks and marked
    for path, index, block in blocks:
        assert block in marked, f"{path}, Rust block {index}: not the marked code of an engine"
    shown = {block for _, _, block in blocks}
    assert [str(file) for block, file in marked.items() if block not in shown] == []


def slug(heading):
    """The anchor a heading gets (GitHub's rule): lower case, punctuation but `-` and `_` left
    out, spaces as `-`."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def anchors(path):
    found = set()
    text = (ROOT / path).read_text(encoding="utf-8")
    for heading in re.findall(
        r"^#+ (.*)$", re.sub(r"^```.*?^```$", "", text, flags=re.S | re.M), re.M
    ):
        name, n = slug(heading), 1
        while name in found:
            name, n = f"{slug(heading)}-{n}", n + 1
        found.add(name)
    return found


LINK = re.compile(r"\]\(([^)\s]+)\)")


@pytest.mark.parametrize("path", documents(), ids=str)
def test_relative_links_resolve(path):
    broken = []
    for target in LINK.findall(prose((ROOT / path).read_text(encoding="utf-8"))):
        if re.match(r"^[a-z]+:", target):  # https:, mailto:
            continue
        file, _, anchor = target.partition("#")
        linked = (ROOT / path).parent / file if file else ROOT / path
        if not linked.exists():
            broken.append(target)
        elif anchor and linked.suffix == ".md" and anchor not in anchors(linked.relative_to(ROOT)):
            broken.append(target)
    assert broken == []


PLATFORM_TABLE = pathlib.PurePosixPath("docs/pypy.md")


def test_the_platform_table_names_every_marked_test_file_and_only_tests_that_exist():
    text = (ROOT / PLATFORM_TABLE).read_text(encoding="utf-8")
    for file, name in re.findall(r"`((?:tests/\S+/)?test_\w+\.py)::(\w+)`", text):
        source = ROOT / (file if file.startswith("tests/") else f"tests/python/{file}")
        assert re.search(rf"^def {name}\(", source.read_text(encoding="utf-8"), re.M), (file, name)
    marking = [
        p
        for p in sorted((ROOT / "tests").rglob("test_*.py"))
        if re.search(
            r"^from conftest import .*\bpypy_difference\b", p.read_text(encoding="utf-8"), re.M
        )
    ]
    assert marking
    for p in marking:
        named = p.name if p.parent == ROOT / "tests" / "python" else str(p.relative_to(ROOT))
        assert f"`{named}" in text, f"{named} marks a PyPy difference that {PLATFORM_TABLE} lacks"
