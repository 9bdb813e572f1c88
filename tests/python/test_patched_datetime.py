"""What the module builds and accepts is datetime.datetime itself, whatever the name
datetime.datetime is bound to when the module is imported: freezegun binds it to FakeDatetime (and
datetime.date to FakeDate) while time is frozen. Each case imports qirex for the first time inside
a freeze, in a process of its own, and uses it inside and after the freeze."""

import json
import shutil
import subprocess
import sys
import sysconfig
import textwrap

import pytest

# An extension that takes the datetime C API at import and does nothing else: on PyPy the first
# extension to take it decides which classes the C API hands every extension.
FIRST_EXTENSION = r"""
#include <Python.h>
#include <datetime.h>
static struct PyModuleDef definition = {PyModuleDef_HEAD_INIT, "datetime_api_first", NULL, -1,
                                        NULL, NULL, NULL, NULL, NULL};
PyMODINIT_FUNC PyInit_datetime_api_first(void) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == NULL) return NULL;
    return PyModule_Create(&definition);
}
"""

SCRIPT = """
import datetime, json, sys, warnings
import freezegun
sys.path.insert(0, {extension_dir!r})
# In a tuple: freezegun rebinds every module global that is datetime.datetime.
REAL = (datetime.datetime,)
UTC = datetime.timezone.utc
if {first_extension!r}:
    import datetime_api_first

def calls(made):
    # Each function with a datetime made the way the caller makes one now (a FakeDatetime while
    # time is frozen), by position and by keyword.
    import qirex
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        results = [
            qirex.str_to_date("2024-03-05T14:30:00+08:00"),
            qirex.str_to_date(s="2016-12-31T23:59:60Z"),
            qirex.ms_to_date(1_700_000_000_123),
            qirex.ms_to_date(ts=0),
            qirex.now_date(),
            qirex.truncate_to_day(made),
            qirex.truncate_to_day(date=made),
        ]
    texts = [qirex.date_to_str(made), qirex.date_to_str(d=made)]
    return results, texts

with freezegun.freeze_time("2024-05-17 08:30:15"):
    replaced = datetime.datetime is not REAL[0]
    inside = calls(datetime.datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC))
after = calls(datetime.datetime(2024, 5, 17, 8, 30, 15, 123456, tzinfo=UTC))
print(json.dumps({{
    "frozen class was replaced": replaced,
    "results": [[type(r) is REAL[0] and r.tzinfo is UTC for r in results]
                for results, _ in (inside, after)],
    "texts": [texts for _, texts in (inside, after)],
    "same results": [str(r) for r in inside[0][:4]] == [str(r) for r in after[0][:4]],
}}))
"""


@pytest.fixture(scope="module")
def first_extension_dir(tmp_path_factory):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build the extension")
    directory = tmp_path_factory.mktemp("datetime_api_first")
    source = directory / "datetime_api_first.c"
    source.write_text(FIRST_EXTENSION)
    target = directory / ("datetime_api_first" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run(
        [
            compiler,
            "-shared",
            "-fPIC",
            "-I" + sysconfig.get_paths()["include"],
            str(source),
            "-o",
            str(target),
        ],
        check=True,
    )
    return str(directory)


@pytest.mark.parametrize(
    "first_extension",
    [False, True],
    ids=["qirex takes the C API first", "another extension takes it first"],
)
def test_qirex_imported_inside_a_freeze_builds_and_accepts_datetime_itself(
    first_extension_dir, first_extension
):
    code = textwrap.dedent(SCRIPT).format(
        extension_dir=first_extension_dir, first_extension=first_extension
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    seen = json.loads(done.stdout)
    assert seen == {
        "frozen class was replaced": True,
        "results": [[True] * 7, [True] * 7],
        "texts": [["2024-05-17T08:30:15.123456+00:00"] * 2] * 2,
        "same results": True,
    }
