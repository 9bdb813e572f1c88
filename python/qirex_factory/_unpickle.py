"""The reconstructors that pickles of qirex's records and enumeration members name.

qirex registers a reduction with copyreg for each of its classes (at `import qirex`); pickle, copy
and cloudpickle rebuild what they reduce through the two functions here. Their names and
arguments are the pickled form, kept from release to release:

- record(class_name, *fields): a record of the class, made by this package's maker of that class
  from every field in declared order (an enumeration field as its int value), so a pickle holds
  nothing that the maker would refuse;
- member(class_name, member_name): the member itself.
"""

import qirex

from . import new_candle, new_order, new_pair, new_position

_MAKERS = {"Pair": new_pair, "Candle": new_candle, "Order": new_order, "Position": new_position}
# Every other class that qirex exports is an enumeration.
_ENUMERATIONS = {
    name: getattr(qirex, name)
    for name in qirex.__all__
    if isinstance(getattr(qirex, name), type) and name not in _MAKERS
}


def _refused(message):
    import pickle  # only here: a copy needs no pickle module

    return pickle.UnpicklingError(message)


def record(class_name, *fields):
    """The record of class `class_name` holding `fields`, made by its maker, which checks each
    field as for any call and raises as it does."""
    maker = _MAKERS.get(class_name) if type(class_name) is str else None
    if maker is None:
        raise _refused(f"{class_name!r} is not a qirex record class")
    return maker(*fields)


def member(class_name, member_name):
    """The member `member_name` of the enumeration class `class_name`."""
    cls = _ENUMERATIONS.get(class_name) if type(class_name) is str else None
    if cls is None:
        raise _refused(f"{class_name!r} is not a qirex enumeration")
    found = vars(cls).get(member_name) if type(member_name) is str else None
    if type(found) is not cls:
        raise _refused(f"{member_name!r} is not a member of {class_name}")
    return found
