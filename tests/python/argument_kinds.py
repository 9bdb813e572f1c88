"""Objects the tests pass where the module expects an int or a datetime, shared by the pytest suite
and the reliability checks (tests/reliability/calls.py)."""

from datetime import datetime


class Index:
    """Not an int, but convertible to one through __index__ (which returns `value` as it is)."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaises:
    def __index__(self):
        raise ValueError("no index")


class IntSubclass(int):
    pass


class UtcSubclass(datetime):
    pass
