"""tools/generate_tables.py, which writes what repeats qirex's tables (the stubs' classes, the
header's constants, the Rust crate's members and records, the README's tables): the tables it
reads are the running module's, its check names the file and the part that was edited by hand,
and it rewrites only what stands between its markers."""

import importlib.util
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
from datetime import datetime, timezone

import pytest

import qirex
import qirex_factory

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "tools" / "generate_tables.py"

pytestmark = pytest.mark.skipif(
    shutil.which(shlex.split(os.environ.get("CXX") or "c++")[0]) is None,
    reason="needs a C++ compiler ($CXX, else c++) to read the tables",
)


@pytest.fixture(scope="module")
def tool():
    spec = importlib.util.spec_from_file_location("generate_tables", TOOL)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def tables(tool):
    return tool.read_tables()


@pytest.fixture
def tree(tool, tmp_path):
    """A copy of every file the tool writes, as this tree holds it."""
    for path in tool.TARGETS:
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(ROOT / path, tmp_path / path)
    return tmp_path


# A value of each kind of field but the enumerations.
SAMPLES = {
    "text": "BTC-USDT",
    "float": 2.5,
    "int": 7,
    "time": datetime(2024, 5, 17, 8, 30, tzinfo=timezone.utc),
}


def test_the_printed_tables_are_the_modules(tool, tables):
    enums, records = tables["enumerations"], tables["records"]
    assert [t["name"] for t in enums + records] == qirex.__all__[: len(enums) + len(records)]
    for enum in enums:
        cls = getattr(qirex, enum["name"])
        assert cls.__doc__ == enum["doc"]
        assert [int(getattr(cls, m)) for m in enum["members"]] == list(range(len(enum["members"])))
    for record in records:
        cls, make = getattr(qirex, record["name"]), getattr(qirex_factory, tool.maker(record))
        assert cls.__doc__ == record["doc"]
        # Every field by position, in the printed order and of the printed kind; the last member
        # of each enumeration field's class.
        values = [
            last_member(tables, f["enum"]) if f["type"] == "enum" else SAMPLES[f["type"]]
            for f in record["fields"]
        ]
        made = make(*values)
        for field, value in zip(record["fields"], values):
            assert getattr(cls, field["name"]).__doc__ == field["doc"], field
            assert getattr(made, field["name"]) == value, field
            assert type(getattr(made, field["name"])) is type(value), field
        # An int field holds `bits`: the largest signed value is kept, the next one refused.
        for i, field in enumerate(record["fields"]):
            if field["type"] == "int":
                largest = 2 ** (field["bits"] - 1) - 1
                kept = make(*values[:i], largest, *values[i + 1 :])
                assert getattr(kept, field["name"]) == largest
                with pytest.raises((OverflowError, ValueError), match=f"^{field['name']}: "):
                    make(*values[:i], largest + 1, *values[i + 1 :])


def last_member(tables, name):
    members = next(e["members"] for e in tables["enumerations"] if e["name"] == name)
    return getattr(getattr(qirex, name), members[-1])


# A line inside a generated part of each kind of file (its part), and the same line edited.
EDITS = [
    (
        "stubs/qirex-stubs/__init__.pyi",
        "classes",
        "    Simulation: ClassVar[RunMode]\n",
        "    Simulated: ClassVar[RunMode]\n",
    ),
    (
        "python/qirex_factory/__init__.pyi",
        "makers",
        "    trades: SupportsIndex,\n",
        "    trades: _Real,\n",
    ),
    (
        "include/qirex_factory.h",
        "enumerations",
        "    QIREX_ORDER_STATUS = 4,\n",
        "    QIREX_ORDER_STATUS = 3,\n",
    ),
    (
        "bindings/rust/qirex-factory/src/records.rs",
        "records",
        "    pub leverage: i32,\n",
        "    pub leverage: i64,\n",
    ),
    ("README.md", "enumerations", "`Min5` 1,", "`Min5` 5,"),
]


@pytest.mark.parametrize("path, part, line, edited", EDITS, ids=[e[0] for e in EDITS])
def test_a_part_edited_by_hand_is_named_and_rewritten_alone(
    tool, tables, tree, path, part, line, edited
):
    assert tool.differences(tables, tree) == []
    original = (tree / path).read_text(encoding="utf-8")
    assert original.count(line) == 1
    opening, closing = tool.COMMENTS[pathlib.PurePath(path).suffix]
    by_hand = f"{opening} a line of the maintainers, outside the markers{closing}\n"
    (tree / path).write_text(original.replace(line, edited) + by_hand, encoding="utf-8")

    [message] = tool.differences(tables, tree)
    assert message.startswith(f"{path}: {part}: not what tools/generate_tables.py writes")
    diff = message.splitlines()
    assert any(d.startswith("-") and edited.strip() in d for d in diff), message
    assert any(d.startswith("+") and line.strip() in d for d in diff), message
    assert tool.write(tables, tree) == [path]
    assert (tree / path).read_text(encoding="utf-8") == original + by_hand
    assert tool.differences(tables, tree) == []


def test_a_missing_marker_stops_the_tool_and_names_the_file(tool, tables, tree):
    readme = tree / "README.md"
    text = readme.read_text(encoding="utf-8")
    readme.write_text(text.replace("<!-- records:end -->\n", ""), encoding="utf-8")
    with pytest.raises(tool.TablesError, match="^README.md: no line '<!-- records:end -->'"):
        tool.write(tables, tree)
    assert "<!-- records:end -->" not in readme.read_text(encoding="utf-8")


def test_the_check_fails_with_the_files_name(tree):
    header = tree / "include" / "qirex_factory.h"
    text = header.read_text(encoding="utf-8")
    header.write_text(text.replace("QIREX_TRADE_KIND = 1", "QIREX_TRADE_KIND"), encoding="utf-8")
    done = subprocess.run(
        [sys.executable, str(TOOL), "--check", "--root", str(tree)], capture_output=True, text=True
    )
    assert done.returncode == 1
    assert done.stderr.startswith("include/qirex_factory.h: enumerations: "), done.stderr
