"""Argument binding, the argument prefix of conversion errors, and the text rule."""

import pytest

import qirex
from conftest import IS_PYPY

sf = qirex.safe_float
# CPython names a METH_NOARGS function with its module in this message; PyPy does not.
NOARGS = "" if IS_PYPY else "qirex."


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda: sf(),
            "safe_float() missing 2 required positional arguments: 'value' and 'decimals'",
        ),
        (lambda: sf(1.5), "safe_float() missing 1 required positional argument: 'decimals'"),
        (lambda: sf(decimals=2), "safe_float() missing 1 required positional argument: 'value'"),
        (lambda: sf(1.5, 2, 3), "safe_float() takes 2 positional arguments but 3 were given"),
        # Too many positionals is reported before any keyword is looked at.
        (lambda: sf(1.5, 2, 3, x=1), "safe_float() takes 2 positional arguments but 3 were given"),
        (lambda: sf(1.5, value=2.0), "safe_float() got multiple values for argument 'value'"),
        (
            lambda: sf(1.5, decimals=1, value=2.0),
            "safe_float() got multiple values for argument 'value'",
        ),
        # Keywords are checked in order, before missing arguments.
        (lambda: sf(x=1), "safe_float() got an unexpected keyword argument 'x'"),
        (lambda: sf(1.5, 2, x=1), "safe_float() got an unexpected keyword argument 'x'"),
        (
            lambda: sf(y=1, value=1.0, value2=2),
            "safe_float() got an unexpected keyword argument 'y'",
        ),
        # A keyword name with a lone surrogate matches nothing; its text shows U+FFFD per byte.
        (
            lambda: sf(1.0, 2, **{"\udcff": 1}),
            "safe_float() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
        ),
        # One-parameter functions.
        (lambda: qirex.ms_to_date(), "ms_to_date() missing 1 required positional argument: 'ts'"),
        (
            lambda: qirex.ms_to_date(1, 2),
            "ms_to_date() takes 1 positional arguments but 2 were given",
        ),
        (lambda: qirex.ms_to_date(1, ts=2), "ms_to_date() got multiple values for argument 'ts'"),
        (lambda: qirex.ms_to_date(t=2), "ms_to_date() got an unexpected keyword argument 't'"),
        (
            lambda: qirex.truncate_to_day(),
            "truncate_to_day() missing 1 required positional argument: 'date'",
        ),
        (
            lambda: qirex.truncate_to_day(1, 2),
            "truncate_to_day() takes 1 positional arguments but 2 were given",
        ),
        (
            lambda: qirex.truncate_to_day(d=1),
            "truncate_to_day() got an unexpected keyword argument 'd'",
        ),
        (
            lambda: qirex.str_to_date(text="x"),
            "str_to_date() got an unexpected keyword argument 'text'",
        ),
        # A NUL in the message, which a C string would cut short.
        (
            lambda: qirex.str_to_date(**{"s\0x": 1}),
            "str_to_date() got an unexpected keyword argument 's\x00x'",
        ),
        (lambda: qirex.date_to_str(), "date_to_str() missing 1 required positional argument: 'd'"),
        # Functions without parameters.
        (lambda: qirex.now_date(1), f"{NOARGS}now_date() takes no arguments (1 given)"),
        (lambda: qirex.now_ms(1), f"{NOARGS}now_ms() takes no arguments (1 given)"),
        (lambda: qirex.now_date(x=1), f"{NOARGS}now_date() takes no keyword arguments"),
        (lambda: qirex.now_ms(x=1), f"{NOARGS}now_ms() takes no keyword arguments"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert type(info.value) is TypeError
    assert info.value.args == (message,)


@pytest.mark.parametrize("kwargs", [dict(decimals=2, value=1.5), dict(value=1.5, decimals=2)])
def test_keywords_bind_like_positionals(kwargs):
    with pytest.raises(BaseException) as info:
        sf(**kwargs)
    assert type(info.value).__name__ == "PanicException"


class _IndexRaises:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


class _TypeErrorSubclass(TypeError):
    pass


def _type_error_with_cause():
    try:
        raise KeyError("inner")
    except KeyError as inner:
        try:
            raise TypeError("with cause") from inner
        except TypeError as outer:
            return outer


def test_exact_type_error_gets_the_argument_prefix_without_cause():
    with pytest.raises(TypeError) as info:
        sf(1.0, _IndexRaises(TypeError("bad index")))
    assert str(info.value) == "argument 'decimals': bad index"
    assert info.value.__cause__ is None
    assert info.value.__suppress_context__


def test_prefixed_error_keeps_only_the_original_cause():
    original = _type_error_with_cause()
    with pytest.raises(TypeError) as info:
        sf(1.0, _IndexRaises(original))
    assert str(info.value) == "argument 'decimals': with cause"
    assert info.value is not original
    assert isinstance(info.value.__cause__, KeyError)


@pytest.mark.parametrize("exc", [_TypeErrorSubclass("sub"), ValueError("v"), OverflowError("o")])
def test_other_conversion_errors_pass_unchanged(exc):
    with pytest.raises(type(exc)) as info:
        sf(1.0, _IndexRaises(exc))
    assert info.value is exc
    assert str(info.value) == exc.args[0]


def test_unprintable_type_error_text(monkeypatch):
    class Unprintable:
        def __str__(self):
            raise RuntimeError("no text")

    seen = []
    monkeypatch.setattr("sys.unraisablehook", seen.append)
    with pytest.raises(TypeError) as info:
        sf(1.0, _IndexRaises(TypeError(Unprintable())))
    assert str(info.value) == "argument 'decimals': <unprintable TypeError object>"
    assert len(seen) == 1 and isinstance(seen[0].exc_value, RuntimeError)


def test_first_failing_argument_ends_the_call():
    # value fails; decimals=-1 would fail too but is never examined.
    with pytest.raises(TypeError) as info:
        sf("a", -1)
    assert str(info.value).startswith("argument 'value': ")
