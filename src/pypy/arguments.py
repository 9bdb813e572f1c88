"""PyPy: arguments that PyPy cannot hand to C, and their stand-ins.

PyPy 3.11's C-API layer reads a type's __name__ and __qualname__ when the type first reaches C. If
its metaclass makes either raise, that error is raised, and the process aborts ("Fatal RPython
error") when the type reaches C again. So whatever hands such an argument to C (the module
functions' wrappers, qirex_factory's makers) hands a stand-in instead, which the C function
converts as it would the argument.

The module runs this source once, at import, in a namespace of its own, and calls install().
"""

import __pypy__


def install(datetimes):
    """Binds what src/pypy/datetimes.py's install() gave; returns the names the other Python takes
    from here."""
    global _datetime
    _datetime = datetimes["datetime"]
    return {"all_cross": _all_cross, "crossing": _crossing, "crossing_type": _crossing_type}


@__pypy__.hidden_applevel
def _all_cross(args, kwargs):
    """Whether every argument's type can cross into C: at once for the types whose metaclass is
    type itself, by reading both names for the others."""
    for value in args:
        if type(type(value)) is not type and not _names_read(type(value)):
            return False
    if kwargs:
        for value in kwargs.values():
            if type(type(value)) is not type and not _names_read(type(value)):
                return False
    return True


@__pypy__.hidden_applevel
def _names_read(cls):
    try:
        cls.__name__  # noqa: B018 (what PyPy reads when the type first crosses)
        cls.__qualname__  # noqa: B018
    except Exception:
        return False
    return True


# The exact types whose instances the C functions take as they are (their subclasses included):
# each with the function that copies a subclass instance's own value into one of the exact type.
_EXACT = ((str, str.__str__), (int, int.__int__), (float, float.__float__))


@__pypy__.hidden_applevel
def _crossing(args, kwargs):
    """The arguments with each that cannot cross replaced by its stand-in (see _stand_in)."""
    args = tuple(_stand_in(value) for value in args)
    kwargs = {name: _stand_in(value) for name, value in kwargs.items()}
    return args, kwargs


@__pypy__.hidden_applevel
def _stand_in(value):
    """value if it can cross; else the same value of the exact type for an instance of a str, int,
    float or datetime subclass (the C functions read those values, not their types); else an
    instance of a type of this module's own that carries the type's real __name__ (the one that
    C's messages use), its __qualname__ as reading it gives it (None where reading it raised: the
    C function then writes "<failed to extract type name>"), and the __index__ and __float__ of
    the value's type, if it has them, so that C converts the stand-in as it would the value."""
    cls = type(value)
    if type(cls) is type or _names_read(cls):
        return value
    for exact, copy in _EXACT:
        if isinstance(value, exact):
            return copy(value)
    if isinstance(value, _datetime):
        return _datetime(
            value.year,
            value.month,
            value.day,
            value.hour,
            value.minute,
            value.second,
            value.microsecond,
            value.tzinfo,
            fold=value.fold,
        )
    methods = {}
    for name in ("__index__", "__float__"):
        method = _looked_up(cls, name)
        if method is not None:
            methods[name] = _forwarding(method)
    stand_in = _stand_in_type(cls, methods)()
    stand_in.value = value
    return stand_in


@__pypy__.hidden_applevel
def _crossing_type(cls):
    """cls if it can cross into C; else a type of this module's own with its names, as for a
    stand-in (the type that a message of C names)."""
    if type(cls) is type or _names_read(cls):
        return cls
    return _stand_in_type(cls, {})


@__pypy__.hidden_applevel
def _stand_in_type(cls, methods):
    """A new type with cls's real __name__, its __qualname__ as reading it gives it (None where
    reading it raised) and `methods`, whose instances hold a `value`."""
    try:
        qualname = cls.__qualname__
    except Exception:
        qualname = None
    namespace = {"__slots__": ("value",), "_qualname": qualname, **methods}
    return _StandInType(type.__dict__["__name__"].__get__(cls), (), namespace)


class _StandInType(type):
    """The type of a stand-in: its __qualname__ is that of the type it stands in for, as read."""

    def __getattribute__(cls, name):
        if name == "__qualname__":
            return type.__getattribute__(cls, "_qualname")
        return type.__getattribute__(cls, name)


@__pypy__.hidden_applevel
def _looked_up(cls, name):
    """What the method `name` of instances of cls is (as the interpreter finds it, in the classes
    of the method resolution order, without the metaclass), or None."""
    for klass in type.__dict__["__mro__"].__get__(cls):
        found = type.__dict__["__dict__"].__get__(klass).get(name)
        if found is not None:
            return found
    return None


def _forwarding(method):
    @__pypy__.hidden_applevel
    def forward(self):
        return method(self.value)

    return forward
