# qirex: `make run` runs the example under PyPy; `make test` runs every test under PyPy and CPython.
# Both set up what is missing first (Debian packages, the two venvs, the package itself).

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := test

PYPY_VENV    ?= .venv-pypy
CPYTHON_VENV ?= .venv-cpython
CPYTHON      ?= python3
# Where builds go; a second work area can use its own (make test BUILD_PREFIX=build/mine PYPY_VENV=...).
BUILD_PREFIX ?= build
VENVS        := $(PYPY_VENV) $(CPYTHON_VENV)
# The test build also carries the _qirex_testing support module and treats warnings as errors.
PIP_BUILD    := --no-build-isolation --config-settings=cmake.define.QIREX_TESTING_MODULE=ON --config-settings=cmake.define.QIREX_WERROR=ON \
               --config-settings=build-dir=$(BUILD_PREFIX)/{wheel_tag}
FUZZ_SECONDS ?= 600
# `make sanitize-py`: a CPython venv of its own, holding qirex and _qirex_testing built with ASan
# and UBSan (the other venvs keep their plain builds).
ASAN_VENV    ?= .venv-asan

.PHONY: test run setup system-packages install cpp-test py-test fuzz fuzz-smoke bench sanitize \
        sanitize-py hostile reliability refleak clean

test: setup cpp-test py-test fuzz-smoke

run: setup
	$(PYPY_VENV)/bin/python examples/demo.py

setup: system-packages $(PYPY_VENV)/.requirements $(CPYTHON_VENV)/.requirements install

system-packages:
	@bash tools/install-system-packages.sh

$(PYPY_VENV)/.requirements: requirements-test.txt
	test -x $(PYPY_VENV)/bin/python || pypy3 -m venv $(PYPY_VENV)
	$(PYPY_VENV)/bin/python -m pip install -q --disable-pip-version-check -r requirements-test.txt
	touch $@

$(CPYTHON_VENV)/.requirements: requirements-test.txt
	test -x $(CPYTHON_VENV)/bin/python || $(CPYTHON) -m venv $(CPYTHON_VENV)
	$(CPYTHON_VENV)/bin/python -m pip install -q --disable-pip-version-check -r requirements-test.txt
	touch $@

# Incremental: scikit-build-core keeps a build directory per interpreter under build/.
install:
	for venv in $(VENVS); do \
	  $$venv/bin/python -m pip install -q --disable-pip-version-check $(PIP_BUILD) . ; \
	done

cpp-test: system-packages $(CPYTHON_VENV)/.requirements
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/cpp -G Ninja -DQIREX_PYTHON_MODULE=OFF \
	  -DQIREX_BUILD_TESTS=ON -DQIREX_WERROR=ON -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/cpp -j 2
	$(CPYTHON_VENV)/bin/ctest --test-dir $(BUILD_PREFIX)/cpp --output-on-failure -j 2

py-test: install
	@echo "=== pytest under PyPy ==="
	$(PYPY_VENV)/bin/python -m pytest tests/python
	@echo "=== pytest under CPython ==="
	$(CPYTHON_VENV)/bin/python -m pytest tests/python

# A short fuzz run keeps the target alive in CI; `make fuzz` runs it for FUZZ_SECONDS.
fuzz-smoke: system-packages
	bash fuzz/run.sh 5

fuzz: system-packages
	bash fuzz/run.sh $(FUZZ_SECONDS)

bench: setup cpp-test
	for b in $(BUILD_PREFIX)/cpp/*_bench; do $$b; done
	$(PYPY_VENV)/bin/python bench/module_bench.py
	$(CPYTHON_VENV)/bin/python bench/module_bench.py

# The C++ tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer; then, through
# sanitize-py, the pytest suite against sanitized modules.
sanitize: sanitize-py system-packages $(CPYTHON_VENV)/.requirements
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/asan -G Ninja -DQIREX_PYTHON_MODULE=OFF \
	  -DQIREX_BUILD_TESTS=ON -DQIREX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/asan -j 2
	$(CPYTHON_VENV)/bin/ctest --test-dir $(BUILD_PREFIX)/asan --output-on-failure -j 2

$(ASAN_VENV)/.requirements: requirements-test.txt
	test -x $(ASAN_VENV)/bin/python || $(CPYTHON) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python -m pip install -q --disable-pip-version-check -r requirements-test.txt
	touch $@

# The whole pytest suite under CPython with qirex and _qirex_testing built with -fsanitize=address,
# undefined (Debug, so assertions hold too). The interpreter itself is not instrumented, so the
# compiler's runtimes are preloaded into it. PYTHONMALLOC=malloc takes objects out of CPython's
# pooled allocator, so that ASan sees every object: a read past a record's fields or a use after
# the last reference is reported, not hidden inside a pool. Leak detection is off: CPython leaves
# memory behind at exit by design. Any report ends the run with an error (-fno-sanitize-recover).
ASAN_RUNTIMES = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)

sanitize-py: system-packages $(ASAN_VENV)/.requirements
	$(ASAN_VENV)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
	  --config-settings=cmake.define.QIREX_TESTING_MODULE=ON \
	  --config-settings=cmake.define.QIREX_WERROR=ON \
	  --config-settings=cmake.define.QIREX_SANITIZE=ON --config-settings=cmake.build-type=Debug \
	  --config-settings=build-dir=$(BUILD_PREFIX)/asan-py/{wheel_tag} .
	LD_PRELOAD="$(ASAN_RUNTIMES)" ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
	  UBSAN_OPTIONS=print_stacktrace=1 $(ASAN_VENV)/bin/python -m pytest tests/python

# Hostile inputs, each in a subprocess, under both interpreters (part of CI).
hostile: install
	$(PYPY_VENV)/bin/python -m pytest -p no:cacheprovider tests/reliability/test_hostile_inputs.py
	$(CPYTHON_VENV)/bin/python -m pytest -p no:cacheprovider tests/reliability/test_hostile_inputs.py

# The proof that no input crashes the process: hostile inputs, a recursion-depth scan and an
# 8-thread stress (STRESS_SECONDS each) on both interpreters, the reference-leak check on a debug
# CPython, and valgrind memcheck of the pytest suite under CPython.
STRESS_SECONDS ?= 20
DBG_VENV       ?= .venv-dbg
DBG_PYTHON     ?= python3.11-dbg

reliability: hostile refleak
	cd tests/reliability && ../../$(PYPY_VENV)/bin/python recursion_scan.py
	cd tests/reliability && ../../$(CPYTHON_VENV)/bin/python recursion_scan.py
	cd tests/reliability && ../../$(PYPY_VENV)/bin/python thread_stress.py $(STRESS_SECONDS)
	cd tests/reliability && ../../$(CPYTHON_VENV)/bin/python thread_stress.py $(STRESS_SECONDS)
	$(CPYTHON_VENV)/bin/python tests/reliability/valgrind_check.py

$(DBG_VENV)/.requirements: requirements-test.txt
	test -x $(DBG_VENV)/bin/python || $(DBG_PYTHON) -m venv $(DBG_VENV)
	$(DBG_VENV)/bin/python -m pip install -q --disable-pip-version-check -r requirements-test.txt
	touch $@

# Debian's debug Python.h must not be passed with -isystem: it would pick up the release
# pyconfig.h, and the module would be built for a release interpreter.
refleak: system-packages $(DBG_VENV)/.requirements
	$(DBG_VENV)/bin/python -m pip install -q --disable-pip-version-check $(PIP_BUILD) \
	  --config-settings=cmake.define.CMAKE_NO_SYSTEM_FROM_IMPORTED=ON .
	cd tests/reliability && ../../$(DBG_VENV)/bin/python refleak_check.py

clean:
	rm -rf build $(VENVS) $(ASAN_VENV) $(DBG_VENV)
