"""Records and enumerations behave on PyPy as on CPython: a sample of the differential run of
record_differential.py (tests/reliability/pypy_records.py runs a million cases). The same seed
makes the same cases under both interpreters, each in a subprocess of its own; every case's
outcome is compared, but for the differences the comparer knows PyPy to show, each with its
reason."""

import pytest

import record_differential as differential

SEED = 20270104
CASES = 6000


@pytest.fixture(scope="module")
def pythons():
    try:
        found = differential.interpreters()
        return found, differential.build_consumers(found)
    except LookupError as missing:
        pytest.skip(str(missing))


def test_a_sample_of_records_and_every_enumeration_operation_behave_as_on_cpython(pythons):
    found, consumers = pythons
    run = differential.Run(SEED, 0, CASES, True, found, consumers).compare()
    assert run.compared == CASES + len(differential.enum_ops_cases())
    assert run.differing == 0, differential.summary([run])
