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

.PHONY: test run setup system-packages install cpp-test py-test fuzz fuzz-smoke bench sanitize clean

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

# The C++ tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: system-packages $(CPYTHON_VENV)/.requirements
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/asan -G Ninja -DQIREX_PYTHON_MODULE=OFF \
	  -DQIREX_BUILD_TESTS=ON -DQIREX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/asan -j 2
	$(CPYTHON_VENV)/bin/ctest --test-dir $(BUILD_PREFIX)/asan --output-on-failure -j 2

clean:
	rm -rf build $(VENVS)
