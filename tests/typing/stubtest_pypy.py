"""mypy.stubtest under PyPy, with the arguments of `python -m mypy.stubtest`.

    pypy3 tests/typing/stubtest_pypy.py qirex ...

stubtest takes two things from CPython that PyPy does not have; neither bears on qirex, and both
still run under every CPython:
- it imports symtable (PyPy has no _symtable) to read a symbol table from a module's Python
  source; qirex has no source, so stubtest finds none and reads no table. Here a stand-in symtable
  finds none either.
- its check of the classes that must be disjoint bases (PEP 800) compares type layouts through
  __basicsize__ and __itemsize__, which PyPy's types lack. Every qirex class is final, so the check
  requires nothing of the stubs; here it is left out.
"""

import sys
import types

stand_in = types.ModuleType("symtable")
stand_in.symtable = lambda code, filename, compile_type: None
sys.modules["symtable"] = stand_in

import mypy.stubtest  # noqa: E402 (after the stand-in)

mypy.stubtest._verify_disjoint_base = lambda stub, runtime, object_path: iter(())
sys.exit(mypy.stubtest.main())
