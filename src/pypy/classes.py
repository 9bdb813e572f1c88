"""PyPy: qirex's eleven classes as Python classes, which the JIT compiles into the caller.

On PyPy every object that crosses between C and Python pays cpyext; a record made in C and read
in Python pays for every field. Here the classes are plain Python classes, so a strategy reads a
record at about the cost of a plain object:

- each instance keeps its values in __slots__ whose member descriptors leave the class dict once
  it is made; the readers keep them as module globals (of a module namespace, which the JIT folds
  into constants);
- a record field is a field_descriptor: a read-only property whose getter is the slot's own
  reader (floats, ints and texts) or a tiny Python function (a new enumeration instance, a new
  datetime) from the stored value;
- an enumeration's ==, !=, int() and repr() are Python functions, one copy per class whose
  globals hold the class and its slot;
- the classes refuse construction ("No constructor defined for <Name>"), subclassing (from
  __init_subclass__) and __class__ assignment, as the C classes do.

The module runs this source once, at import, in a namespace of its own, and calls install() with
qirex's tables; qirex_factory takes the slots and the checks its makers need from
the same namespace (sys.modules["qirex._classes"]).
"""

import operator as _operator
import types as _types

import __pypy__

_onew = object.__new__

# install() sets enums, records, datetimes and arguments, once (see _namespace).


def install(enum_tables, record_tables, datetime_names, argument_names):
    """Makes the classes from qirex's tables, in registration order:

    - enum_tables: (name, docstring, member names, member reprs) per enumeration;
    - record_tables: (name, docstring, fields) per record, each field (name, docstring, kind)
      with kind "float64", "int64", "int32", "text", "date" or the index of its enumeration;
    - datetime_names: what datetimes.py's install() returned;
    - argument_names: what arguments.py's install() returned, kept for qirex_factory's makers.

    Returns the enumeration classes and the record classes, each a tuple.
    """
    global enums, records, datetimes, arguments
    datetimes = datetime_names
    arguments = argument_names
    enums = tuple(_made(table[0], _enumeration, *table) for table in enum_tables)
    records = tuple(_made(table[0], _record, *table) for table in record_tables)
    return tuple(e.cls for e in enums), tuple(r.cls for r in records)


def _made(name, make, *table):
    """What `make` makes of `table`; any failure is RuntimeError "An error occurred while
    initializing class <name>" whose __cause__ is the failing step's error."""
    try:
        return make(*table)
    except Exception as error:
        raise RuntimeError(f"An error occurred while initializing class {name}") from error


def _step(class_name, what, make):
    """What make() gives; a failure is RuntimeError "An error occurred while initializing
    `<class>.<what>`" whose __cause__ is the error."""
    try:
        return make()
    except Exception as error:
        raise RuntimeError(f"An error occurred while initializing `{class_name}.{what}`") from error


def _namespace(name, values):
    """A new module namespace holding this module's globals and `values`: what a copy of a
    function reads as its globals (each name written once, which is what lets the JIT fold it)."""
    namespace = _types.ModuleType(name).__dict__
    namespace.update({k: v for k, v in globals().items() if k not in values and k != "__name__"})
    namespace.update(values)
    return namespace


def _copy(function, namespace, qualname=None, name=None):
    """`function` with `namespace` as its globals (and `name` as its name, if given)."""
    code = function.__code__ if name is None else function.__code__.replace(co_name=name)
    made = _types.FunctionType(code, namespace, name or function.__name__, function.__defaults__)
    if code is not function.__code__:
        __pypy__.hidden_applevel(made)  # a new code object: hidden from tracebacks and warnings too
    made.__qualname__ = qualname or function.__qualname__
    made.__doc__ = function.__doc__
    return made


# ---- What every class shares.


def _refuse_construction(cls, *args, **kwargs):
    raise TypeError("No constructor defined for " + cls.__name__)


def _refuse_subclass(cls, **kwargs):
    # Called on the new subclass; its first base that is one of these classes names itself.
    base = next(b for b in cls.__mro__[1:] if b.__init_subclass__.__func__ is _refuse_subclass)
    raise TypeError(f"type '{base.__name__}' is not an acceptable base type")


def _new_class(name, doc, slots):
    """A class of the module: __module__ "builtins", `slots` its instances' only storage (their
    member descriptors are returned and leave the class dict), construction, subclassing and
    __class__ assignment refused."""
    cls = type(
        name,
        (),
        {
            "__slots__": slots,
            "__module__": "builtins",
            "__qualname__": name,
            "__doc__": doc,
            "__new__": _refuse_construction,
            "__init_subclass__": classmethod(_refuse_subclass),
            # Reads the real class; assignment, from either side of object.__setattr__, is
            # refused (a look-alike class with the same slots could otherwise be swapped in).
            "__class__": property(type, None, None, "The class of the object."),
        },
    )
    stored = tuple(cls.__dict__[slot] for slot in slots)
    for slot in slots:
        delattr(cls, slot)
    del cls.__slots__
    return cls, stored


# ---- Enumerations.
#
# An instance holds its value, its member's place in declared order, in one slot. ==, != and int()
# answer with no call out of the JIT for an instance of the same class or an int; anything else
# goes to _other_value, which reads an int subclass by its own value and anything with __index__
# through it, as the C classes do.

_INT64_MIN = -9223372036854775808
_INT64_MAX = 9223372036854775807


class Enumeration:
    """An enumeration class with what its readers and makers use."""

    __slots__ = ("cls", "get", "set", "count", "members")

    def new(self, value):
        """A new instance holding `value` (precondition: a value of the class)."""
        made = _onew(self.cls)
        self.set(made, value)
        return made


# What a class's copies of the slots read, set in the namespace of each copy (here, never read).
_cls = _get = _reprs = _name = _ordering = None
_index = _operator.index


def _wrong_self(slot, name, self):
    return TypeError(
        f"descriptor '{slot}' requires a 'builtins.{name}' object but received a "
        f"'{type(self).__name__}'"
    )


@__pypy__.hidden_applevel
def _other_value(value):
    """`value` as a signed 64-bit int: an int subclass (bool included) by its own value, never
    through an override; anything else through its __index__ (operator.index, which warns of an
    int subclass it returns). None when that is impossible; an Exception from __index__ is
    dropped, anything else (KeyboardInterrupt) passes."""
    kind = type(value)
    if issubclass(kind, int):
        number = int.__add__(value, 0)  # an int subclass's own value: PyPy's int.__index__ and
        # int.__int__ call a subclass's overrides, int.__add__ does not
    elif __pypy__.lookup_special(value, "__index__") is not None:
        try:
            number = int.__add__(_index(value), 0)
        except Exception:  # no __index__ value: the comparison is NotImplemented
            return None
    else:
        return None
    return number if _INT64_MIN <= number <= _INT64_MAX else None


@__pypy__.hidden_applevel
def __eq__(self, value, /):  # noqa: N807 - named as the slot it stands for
    if type(self) is not _cls:
        raise _wrong_self("__eq__", _name, self)
    kind = type(value)
    if kind is _cls:
        return _get(self) == _get(value)
    if kind is int:
        if _get(self) == value:
            return True
        return False if _INT64_MIN <= value <= _INT64_MAX else NotImplemented
    number = _other_value(value)
    if number is not None:
        return _get(self) == number
    return NotImplemented


@__pypy__.hidden_applevel
def __ne__(self, value, /):  # noqa: N807
    if type(self) is not _cls:
        raise _wrong_self("__ne__", _name, self)
    kind = type(value)
    if kind is _cls:
        return _get(self) != _get(value)
    if kind is int:
        if _get(self) == value:
            return False
        return True if _INT64_MIN <= value <= _INT64_MAX else NotImplemented
    number = _other_value(value)
    if number is not None:
        return _get(self) != number
    return NotImplemented


# The four orderings answer NotImplemented, as the C classes' do, once they have read the other
# side as the other two do (its __index__ is called).
@__pypy__.hidden_applevel
def __lt__(self, value, /):  # noqa: N807
    if type(self) is not _cls:
        raise _wrong_self(_ordering, _name, self)
    if type(value) is not _cls:
        _other_value(value)
    return NotImplemented


@__pypy__.hidden_applevel
def __int__(self, /):  # noqa: N807
    if type(self) is _cls:
        return _get(self)
    raise _wrong_self("__int__", _name, self)


@__pypy__.hidden_applevel
def __repr__(self, /):  # noqa: N807
    if type(self) is _cls:
        return _reprs[_get(self)]
    raise _wrong_self("__repr__", _name, self)


_SLOT_DOCS = {"__eq__": "Return self==value.", "__ne__": "Return self!=value."}
_SLOT_DOCS.update({"__int__": "int(self)", "__repr__": "Return repr(self)."})
_ORDERINGS = {"__lt__": "<", "__le__": "<=", "__gt__": ">", "__ge__": ">="}


def _enumeration(name, doc, members, reprs):
    cls, (value,) = _new_class(name, doc, ("_value",))
    values = {"_cls": cls, "_get": value.__get__, "_reprs": tuple(reprs), "_name": name}
    namespace = _namespace("qirex._classes." + name, values)
    for slot in (__eq__, __ne__, __int__, __repr__):
        function = _copy(slot, namespace, name + "." + slot.__name__)
        function.__doc__ = _SLOT_DOCS[slot.__name__]
        setattr(cls, slot.__name__, function)
    for slot_name, operator in _ORDERINGS.items():
        place = f"qirex._classes.{name}.{slot_name}"
        ordering = _namespace(place, {**values, "_ordering": slot_name})
        function = _copy(__lt__, ordering, f"{name}.{slot_name}", slot_name)
        function.__doc__ = f"Return self{operator}value."
        setattr(cls, slot_name, function)
    cls.__hash__ = None  # as a class that defines __eq__ and not __hash__ has
    enumeration = _onew(Enumeration)
    enumeration.cls = cls
    enumeration.get = value.__get__
    enumeration.set = value.__set__
    enumeration.count = len(members)
    made = [_step(name, member, lambda i=i: enumeration.new(i)) for i, member in enumerate(members)]
    _step(name, "__dict__", lambda: [setattr(cls, m, v) for m, v in zip(members, made)])
    enumeration.members = tuple(made)
    return enumeration


# ---- Records.
#
# A record keeps each field's value in a slot of its own: a float, an int, a str, an enumeration's
# value, or a date packed as the core packs it (datetimes.py). Reading a float, int or str field
# reads the slot; reading an enumeration or a date makes a new object from it, each read.


# A read-only field of a record class, with the field's docstring (a slot: the class has none of
# its own, which __slots__ holding "__doc__" rules out).
class field_descriptor(property):  # noqa: N801 - named as Python names its descriptor types
    __slots__ = ("__doc__", "_field", "_record")

    def __new__(cls, *args, **kwargs):
        raise TypeError("No constructor defined for field_descriptor")

    def __init_subclass__(cls, **kwargs):
        raise TypeError("type 'field_descriptor' is not an acceptable base type")

    def __set__(self, instance, value):
        field = _descriptor_field.__get__(self)
        record = _descriptor_record.__get__(self)
        raise AttributeError(f"attribute '{field}' of '{record}' objects is not writable")

    def __delete__(self, instance):
        self.__set__(instance, None)


_descriptor_doc = field_descriptor.__dict__["__doc__"]
_descriptor_field = field_descriptor.__dict__["_field"]
_descriptor_record = field_descriptor.__dict__["_record"]
# The docstring is read-only once set, as the other two are (they leave the class dict).
field_descriptor.__doc__ = property(_descriptor_doc.__get__)
del field_descriptor._field, field_descriptor._record


def _field(read, name, doc, record):
    field = property.__new__(field_descriptor)
    property.__init__(field, read, None, None, doc)  # a docstring given is not set as attribute
    _descriptor_doc.__set__(field, doc)
    _descriptor_field.__set__(field, name)
    _descriptor_record.__set__(field, record)
    return field


# What a field's reader reads, set in the namespace of each copy (here, never read).
_slot = _value_class = _set_value = None


@__pypy__.hidden_applevel
def _read_enumeration(record):
    made = _onew(_value_class)
    _set_value(made, _slot(record))
    return made


class Record:
    """A record class with what its makers use: each field's name, kind, slot name and the slot's
    member descriptor, in declared order."""

    __slots__ = ("cls", "slots", "kinds", "fields", "members")


def _record(name, doc, fields):
    slots = tuple("_" + field for field, _, _ in fields)
    cls, stored = _new_class(name, doc, slots)
    for (field, field_doc, kind), slot in zip(fields, stored):
        if kind in ("float64", "int64", "int32", "text"):
            read = slot.__get__
        else:
            qualname = f"{name}.{field}"
            if kind == "date":
                read = datetimes["date_reader"](slot.__get__, "qirex._classes." + qualname)
            else:
                values = {
                    "_slot": slot.__get__,
                    "_onew": _onew,
                    "_value_class": enums[kind].cls,
                    "_set_value": enums[kind].set,
                }
                read = _copy(_read_enumeration, _namespace("qirex._classes." + qualname, values))
            read.__qualname__ = qualname
        made = _step(name, field, lambda f=field, r=read, d=field_doc: _field(r, f, d, name))
        _step(name, "__dict__", lambda f=field, m=made: setattr(cls, f, m))
    record = _onew(Record)
    record.cls = cls
    record.slots = slots
    record.kinds = tuple(kind for _, _, kind in fields)
    record.fields = tuple(field for field, _, _ in fields)
    record.members = stored
    return record
