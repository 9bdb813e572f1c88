"""PyPy: qirex_factory's makers, and the builders that make records from C, as Python that the JIT
compiles into the caller.

Each maker takes every field by position or by keyword, as the C maker it stands for. Its common
case (every value of the exact type a record stores: a member or an int for an enumeration, a float
or an int for a float field, an int, a str that has a UTF-8 form, a datetime in timezone.utc) fills
a record here; anything else goes, with the same arguments, to the C maker, which reads and checks
every field as it always did and raises its errors. So every record, error, message and cause is
the C maker's own.

Records made from C (the C API's table, a record source) come here as words: the fields, checked by
the C side, one 8-byte word each and two for a text (its address and size), a date packed as the
core packs it. A builder reads them through cffi and copies the texts before it returns.

A maker or builder makes the record with object.__new__ and fills each slot through the slot's own
member descriptor, which the record class no longer shows (classes.py). Each is generated once, at
install, from the record's fields, as Python source of one straight line per field (a loop over the
fields would cost the JIT a dispatch per field on every call).

qirex_factory's module runs this source once, at import, in a namespace of its own, and calls
install(); then it rebinds its makers to these.
"""

import types as _types

import __pypy__
import _cffi_backend

_INT64_MIN = -9223372036854775808
_INT64_MAX = 9223372036854775807
_INT32_MIN = -2147483648
_INT32_MAX = 2147483647

# install() sets, once (a global written twice is no constant to the JIT): the cffi types the
# builders read words with, _int64_pointer, _double_pointer and _char_pointer; each record's
# builder from words (cffi pointers), builders, and from their address, from_address, in
# registration order.


def install(classes, c_makers, word_offsets):
    """Makes the makers and the builders:

    - classes: qirex's namespace of its classes (sys.modules["qirex._classes"]);
    - c_makers: the C makers, each a record's, in registration order;
    - word_offsets: per record, where each field's word lies, in declared order.

    Returns the makers (name -> function), each with its C maker's name and docstring.
    """
    global _int64_pointer, _double_pointer, _char_pointer, builders, from_address
    _int64_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("int64_t"))
    _double_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("double"))
    _char_pointer = _cffi_backend.new_pointer_type(_cffi_backend.new_primitive_type("char"))
    made = {}
    built = []
    for record, c_maker, offsets in zip(classes.records, c_makers, word_offsets):
        namespace = _namespace(classes, record, c_maker)
        maker = _generated(_maker_source(record, classes, c_maker.__name__), namespace)
        maker.__doc__ = c_maker.__doc__
        maker.__module__ = "qirex_factory"
        made[maker.__name__] = maker
        built.append(_generated(_builder_source(record, offsets), namespace))
    builders = tuple(built)
    from_address = tuple(_reading_address(build) for build in builders)
    return made


def _reading_address(build):
    """`build` for the words at an address."""

    @__pypy__.hidden_applevel
    def build_at(address):
        return build(
            _cffi_backend.cast(_int64_pointer, address),
            _cffi_backend.cast(_double_pointer, address),
            0,
        )

    return build_at


def _namespace(classes, record, c_maker):
    """What a record's maker and builder read as globals, in a module namespace of their own."""
    values = {
        "_INT64_MIN": _INT64_MIN,
        "_INT64_MAX": _INT64_MAX,
        "_INT32_MIN": _INT32_MIN,
        "_INT32_MAX": _INT32_MAX,
        "_onew": object.__new__,
        "_type": type,  # a field may be named "type" (Order's): the makers call this one
        "_cls": record.cls,
        "_c_maker": _to_c(c_maker, classes.arguments),
        "_encodes": _encodes,
        "_text": _text,
        "_cast": _cffi_backend.cast,
        "_int64_pointer": _int64_pointer,
        "_double_pointer": _double_pointer,
        "_datetime": classes.datetimes["datetime"],
        "_utc": classes.datetimes["utc"],
    }
    for slot, member in zip(record.slots, record.members):
        values["_set" + slot] = member.__set__
    for kind in record.kinds:
        if type(kind) is int:
            enumeration = classes.enums[kind]
            values[f"_enum{kind}"] = enumeration.cls
            values[f"_value{kind}"] = enumeration.get
    for name, shift in classes.datetimes["shifts"].items():
        values["_" + name.upper()] = shift
    namespace = _types.ModuleType("qirex_factory._makers." + record.cls.__name__).__dict__
    namespace["__builtins__"] = __builtins__
    namespace.update(values)
    return namespace


def _generated(source, namespace):
    """The one function that `source` defines, its frame hidden as a C function's would be."""
    code = compile(source, "<qirex: src/pypy/makers.py: " + namespace["__name__"] + ">", "exec")
    before = set(namespace)
    exec(code, namespace)  # source made here from qirex's own tables
    (name,) = (n for n in namespace if n not in before and not n.startswith("__"))
    return __pypy__.hidden_applevel(namespace.pop(name))


def _to_c(c_maker, arguments):
    """The C maker, handed stand-ins for the arguments PyPy cannot hand to C (arguments.py)."""
    all_cross, crossing = arguments["all_cross"], arguments["crossing"]

    @__pypy__.hidden_applevel
    def to_c(*args):
        if not all_cross(args, None):
            args, _ = crossing(args, {})
        return c_maker(*args)

    return to_c


def _encodes(text):
    """Whether a str has a UTF-8 form (no lone surrogate)."""
    try:
        text.encode()
    except UnicodeEncodeError:
        return False
    return True


def _text(address, size):
    """A copy of `size` bytes of UTF-8 (checked by the C side) at `address`, as a str."""
    if size == 0:
        return ""
    return _cffi_backend.unpack(_cffi_backend.cast(_char_pointer, address), size).decode()


# ---- The makers: what each kind of field takes in the common case, as the lines that store it in
# `record`; anything else returns the C maker's result. {a} is the argument, {s} the slot, {k} the
# enumeration's index, {n} its member count.

# A datetime whose fields are plainly within their ranges: any day up to the 28th, so that no
# calendar is needed here. One rebuilt from a pickled state may hold a year, a day or a time that
# no constructor makes; it, like a 29th to 31st, goes to the C maker, which checks it all. Each
# field is read once, into a local.
_DATE = (
    "_type({a}) is _datetime and {a}.{tzinfo} is _utc and 0 < (_year := {a}.{year}) < 10000"
    " and 0 < (_month := {a}.{month}) < 13 and 0 < (_day := {a}.{day}) < 29"
    " and (_hour := {a}.{hour}) < 24 and (_minute := {a}.{minute}) < 60"
    " and (_second := {a}.{second}) < 60 and (_microsecond := {a}.{microsecond}) < 1000000",
    "_year << _YEAR | _month << _MONTH | _day << _DAY | _hour << _HOUR | _minute << _MINUTE"
    " | _second << _SECOND | _microsecond",
)
_DATE_ATTRIBUTES = ("tzinfo", "year", "month", "day", "hour", "minute", "second", "microsecond")

# Per kind: the condition under which the argument {a} is taken, and what slot {s} then holds.
_TAKES = {
    "float64": (
        ("_type({a}) is float", "{a}"),
        ("_type({a}) is int and _INT64_MIN <= {a} <= _INT64_MAX", "float({a})"),
    ),
    "int64": (("_type({a}) is int and _INT64_MIN <= {a} <= _INT64_MAX", "{a}"),),
    "int32": (("_type({a}) is int and _INT32_MIN <= {a} <= _INT32_MAX", "{a}"),),
    "text": (("_type({a}) is str and ({a}.isascii() or _encodes({a}))", "{a}"),),
    # A member, or an instance read from a field, by its value, checked: one path for every
    # member (a chain of identity tests would give the JIT a bridge per member a loop meets).
    "enumeration": (
        ("_type({a}) is _enum{k} and 0 <= (_value := _value{k}({a})) < {n}", "_value"),
        ("_type({a}) is int and 0 <= {a} < {n}", "{a}"),
    ),
}


def _takes(kind, record_kind, classes):
    """The (condition, value) pairs of a field of `kind`, as source templates."""
    if type(kind) is int:
        return tuple((c.replace("{k}", str(kind)), v) for c, v in _TAKES[record_kind])
    if kind == "date":
        # A datetime's own slots where datetimes.py fills them, else its attributes.
        names = {n: ("_" + n if classes.datetimes["fills_slots"] else n) for n in _DATE_ATTRIBUTES}
        return ((_DATE[0].format(a="{a}", **names), _DATE[1]),)
    return _TAKES[kind]


def _maker_source(record, classes, name):
    arguments = ", ".join(record.fields)
    lines = [f"def {name}({arguments}):\n", "    record = _onew(_cls)\n"]
    for field, slot, kind in zip(record.fields, record.slots, record.kinds):
        kind_name = "enumeration" if type(kind) is int else kind
        count = classes.enums[kind].count if type(kind) is int else 0
        word = "if"
        for condition, value in _takes(kind, kind_name, classes):
            lines.append(f"    {word} {condition.format(a=field, n=count)}:\n")
            lines.append(f"        _set{slot}(record, {value.format(a=field)})\n")
            word = "elif"
        lines.append(f"    else:\n        return _c_maker({arguments})\n")
    lines.append("    return record\n")
    return "".join(lines)


# ---- The builders: each field read from its word(s), which the C side has checked.

_READS = {
    "float64": "    _set{s}(record, reals[base + {i}])\n",
    "text": "    _set{s}(record, _text(words[base + {i}], words[base + {j}]))\n",
}


def _builder_source(record, offsets):
    lines = [
        f"def build_{record.cls.__name__.lower()}(words, reals, base):\n",
        "    record = _onew(_cls)\n",
    ]
    for slot, kind, offset in zip(record.slots, record.kinds, offsets):
        read = _READS.get(kind, "    _set{s}(record, words[base + {i}])\n")
        lines.append(read.format(s=slot, i=offset, j=offset + 1))
    lines.append("    return record\n")
    return "".join(lines)
