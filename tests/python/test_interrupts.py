"""Where the module drops a failure on purpose (reading a type name for a message, reading an
__index__ during an enumeration comparison), it drops only Exceptions: KeyboardInterrupt,
SystemExit and other BaseExceptions propagate unchanged, so Ctrl-C is never lost."""

import pytest

import qirex


class Interrupt(BaseException):
    pass


NOT_EXCEPTIONS = [KeyboardInterrupt, SystemExit, Interrupt]


def _raising_qualname(exc):
    class Meta(type):
        def __getattribute__(cls, name):
            if name == "__qualname__":
                raise exc("from __qualname__")
            return super().__getattribute__(name)

    return Meta("Odd", (), {})()


def _raising_index(exc):
    class Odd:
        def __index__(self):
            raise exc("from __index__")

    return Odd()


CALLS = [
    ("str_to_date(object)", lambda obj: qirex.str_to_date(obj), _raising_qualname),
    ("date_to_str(object)", lambda obj: qirex.date_to_str(obj), _raising_qualname),
    ("member == object", lambda obj: qirex.RunMode.Live == obj, _raising_index),
    ("object != member", lambda obj: obj != qirex.OrderStatus.Filled, _raising_index),
]


@pytest.mark.parametrize("exc", NOT_EXCEPTIONS)
@pytest.mark.parametrize("name, call, make", CALLS, ids=[c[0] for c in CALLS])
def test_an_interrupt_propagates_unchanged(name, call, make, exc):
    with pytest.raises(exc) as info:
        call(make(exc))
    assert type(info.value) is exc
    assert str(info.value).startswith("from __")


@pytest.mark.parametrize("exc", [ValueError, LookupError, RecursionError])
def test_an_exception_is_still_dropped(exc):
    with pytest.raises(TypeError) as info:
        qirex.str_to_date(_raising_qualname(exc))
    assert str(info.value) == (
        "argument 's': '<failed to extract type name>' object cannot be converted to 'PyString'"
    )
    assert (qirex.RunMode.Live == _raising_index(exc)) is False
    assert (qirex.RunMode.Live != _raising_index(exc)) is True
