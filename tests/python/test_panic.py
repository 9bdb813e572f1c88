"""PanicException: how internal faults reach Python."""

import pytest

import qirex


def _panic():
    try:
        qirex.safe_float(1.0, 1)
    except BaseException as exc:  # the point of the test
        return exc
    raise AssertionError("safe_float returned")


def test_panic_is_a_base_exception_outside_the_module():
    exc = _panic()
    cls = type(exc)
    assert cls.__name__ == "PanicException"
    assert cls.__module__ == "qirex_runtime"
    assert cls.__bases__ == (BaseException,)
    assert not issubclass(cls, Exception)
    assert "PanicException" not in qirex.__all__ and not hasattr(qirex, "PanicException")
    assert "BaseException" in cls.__doc__
    assert type(_panic()) is cls  # one class per process


def test_except_exception_does_not_catch_a_panic():
    with pytest.raises(BaseException) as info:  # noqa: PT012 - the except clause is what is tested
        try:
            qirex.safe_float(1.0, 1)
        except Exception:  # must not match
            pytest.fail("PanicException was caught by 'except Exception'")
    assert type(info.value).__name__ == "PanicException"


def test_panic_through_python_code_resumes_as_a_new_panic(capfd):
    inner = []

    class Reenters:
        def __float__(self):
            try:
                qirex.safe_float(1.0, 1)
            except BaseException as exc:
                inner.append(exc)
                raise

    with pytest.raises(BaseException) as info:
        qirex.safe_float(Reenters(), 1)
    assert type(info.value) is type(inner[0])
    assert info.value is not inner[0]
    assert info.value.args == ("not yet implemented",)
    err = capfd.readouterr().err
    assert "Python stack trace below:" in err
    assert "PanicException: not yet implemented" in err
