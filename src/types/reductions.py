"""Pickling and copying of the module's enumeration members and records, on both interpreters.

The module runs this source once and calls install(), which registers a reduction with copyreg
for each of its eleven classes: pickle, copy and cloudpickle (Dask's, Ray's) consult copyreg's
table, so nothing is added to the classes themselves. PyPy runs it at import; CPython at the first
pickle or copy, through a stand-in reduction registered at import that hands each object to
reduce() below (reductions.cpp). The reductions use what any caller sees of an instance: its
class's name, its int() and its field attributes.

- A member, or an instance read from a record field, reduces to qirex_factory._unpickle.member
  with its class name and member name: unpickled or copied, it is the member itself.
- A record reduces to qirex_factory._unpickle.record with its class name and its field values in
  declared order, as its fields read, an enumeration field as its int value: unpickled or copied,
  it is a new record made by qirex_factory's maker of its class, which checks every field as it
  does for any call.

Those two names and their arguments are the pickled form, kept from release to release.
qirex_factory imports qirex, so it is imported on the first reduction, never while qirex is being
imported.
"""

import copyreg as _copyreg

# operator's own attrgetter: _operator is built in (and loaded on PyPy), operator.py is a file
# to import.
from _operator import attrgetter as _attrgetter

# qirex_factory._unpickle's record and member, set by the first reduction.
_record = _member = None
# The reduction of each class, by class.
_reductions = {}


def _import_reconstructors():
    global _record, _member  # set once, on the first reduction
    from qirex_factory._unpickle import member, record  # noqa: PLC0415 - it imports qirex

    _record, _member = record, member


def _member_reduction(cls):
    """The reduction of the members of the enumeration class `cls`, by their int value."""
    names = sorted((int(value), name) for name, value in vars(cls).items() if type(value) is cls)
    arguments = tuple((cls.__name__, name) for _, name in names)

    def reduce(member):
        if _member is None:
            _import_reconstructors()
        return _member, arguments[int(member)]

    return reduce


def _record_reduction(name, fields, enum_fields):
    """The reduction of the records of class `name`: `fields` are its field names in declared
    order, `enum_fields` those of them that hold an enumeration value."""
    read = _attrgetter(*fields)
    enum_places = tuple(1 + fields.index(field) for field in enum_fields)

    def reduce(record):
        if _record is None:
            _import_reconstructors()
        arguments = [name, *read(record)]
        for place in enum_places:
            arguments[place] = int(arguments[place])
        return _record, tuple(arguments)

    return reduce


def install(module, records):
    """Registers the reductions of the classes that `module` exports. `records` maps the name of
    each record class to its field names in declared order and the names of its enumeration
    fields; every other class is an enumeration."""
    for name in module.__all__:
        cls = getattr(module, name)
        if not isinstance(cls, type):
            continue
        if name in records:
            reduction = _record_reduction(name, *records[name])
        else:
            reduction = _member_reduction(cls)
        _reductions[cls] = reduction
        _copyreg.pickle(cls, reduction)


def reduce(obj):
    """The reduction of `obj`, an instance of one of the classes that install() registered."""
    return _reductions[type(obj)](obj)
