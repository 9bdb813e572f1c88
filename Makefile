# qirex: `make help` lists the targets. `make run` runs the example under PyPy; `make test` runs
# every test under PyPy and CPython 3.11; `make matrix` tests every interpreter a user may run
# (CPython 3.9 to 3.15, PyPy 7.3.11, 7.3.19 and 8.0.1); `make wheel` makes the distributions, a
# wheel for each of them.
# Each sets up what is missing first (Debian packages, venvs, the package itself) and reuses what
# is there.

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := test

PYPY_VENV    ?= .venv-pypy
CPYTHON_VENV ?= .venv-cpython
CPYTHON      ?= python3
# Where builds go; a second work area can use its own (make test BUILD_PREFIX=build/mine PYPY_VENV=...).
BUILD_PREFIX ?= build
DIST         ?= dist
VENVS        := $(PYPY_VENV) $(CPYTHON_VENV)
PIP          := -m pip install -q --disable-pip-version-check
# The development build also carries the _qirex_testing support module and treats warnings as errors.
PIP_DEV      := --no-build-isolation --config-settings=cmake.define.QIREX_TESTING_MODULE=ON --config-settings=cmake.define.QIREX_WERROR=ON
PIP_BUILD    := $(PIP_DEV) --config-settings=build-dir=$(BUILD_PREFIX)/{wheel_tag}
# Everything a build of the modules reads: a change to any of them reinstalls.
MODULE_SOURCES := $(shell find src testing stubs python include cmake -type f) CMakeLists.txt pyproject.toml
FUZZ_SECONDS ?= 600
# The oldest glibc the wheels are tagged for (auditwheel refuses a tag the module cannot honour).
MANYLINUX    ?= manylinux_2_17_x86_64
# The interpreters of `make matrix` and the wheels besides make test's two (PyPy, CPython 3.11):
# pyenv's installs of these CPythons, found by their version folders ($(PYENV_ROOT)/versions/3.X.Y)
# and not through pyenv's shims, which answer for whatever version a directory selects. Each gets a
# venv .venv-cp3X of its own.
PYENV_ROOT     ?= $(shell pyenv root 2>/dev/null || echo $(HOME)/.pyenv)
PYENV_CPYTHONS ?= 3.9 3.10 3.12 3.13
PYENV_VENVS    := $(foreach v,$(PYENV_CPYTHONS),.venv-cp$(subst .,,$(v)))
# The interpreters of newer Debian suites, each run inside a chroot of its suite made by
# tools/debian-chroot.sh (once, then reused): Debian 13 (trixie) with PyPy 7.3.19 and CPython
# 3.13, unstable (sid) with PyPy 8.0.1, CPython 3.14 and 3.15. A venv .venv-SUITE-pypy or
# .venv-SUITE-cp3X each, in the work tree, which the chroot sees at the same path.
CHROOT_VENVS   ?= .venv-trixie-pypy .venv-trixie-cp313 .venv-sid-pypy .venv-sid-cp314 .venv-sid-cp315
MATRIX_VENVS   := $(PYENV_VENVS) $(CPYTHON_VENV) $(PYPY_VENV) $(CHROOT_VENVS)
PYPY_VENVS     := $(PYPY_VENV) $(filter %-pypy,$(CHROOT_VENVS))
CHROOT_BENCH_VENVS := $(filter %-pypy,$(CHROOT_VENVS))
chroot_suite    = $(word 2,$(subst -, ,$(1)))
# The interpreter a chroot venv is made from: pypy3, or python3.X for cp3X.
chroot_python   = $(if $(filter %-pypy,$(1)),pypy3,python3.$(patsubst cp3%,%,$(word 3,$(subst -, ,$(1)))))
# Inside the chroots everything is built with g++ 12, which Debian 13 and sid still package beside
# their own g++ 14 and 16: the libstdc++ headers of those make a module need GLIBCXX_3.4.21 and
# 3.4.31 (std::string's members, no longer inlined under C++20), newer than manylinux_2_17
# allows, where g++ 12's inline them as this machine's g++ 12 does.
CHROOT_TOOLCHAIN := CC=gcc-12 CXX=g++-12
# The command prefix that runs a command for venv $(1) where its interpreter lives.
in_venv         = $(if $(filter $(CHROOT_VENVS),$(1)),bash tools/debian-chroot.sh run $(call chroot_suite,$(1)) env $(CHROOT_TOOLCHAIN))
# A build directory of venv $(1)'s own under $(2): the chroots' CPython 3.13 and pyenv's share
# a wheel tag.
build_dir       = $(2)/$(if $(filter $(CHROOT_VENVS),$(1)),$(call chroot_suite,$(1))/){wheel_tag}
# `make sanitize-py`: a CPython venv of its own, holding qirex and _qirex_testing built with ASan
# and UBSan (the other venvs keep their plain builds).
ASAN_VENV    ?= .venv-asan

.PHONY: help test run setup install cpp-test type-test symbol-versions py-test matrix fuzz fuzz-smoke \
        wheel wheel-test bench sanitize sanitize-py hostile reliability refleak lint format clean

# Every target meant to be called has a "## " line of its own after its prerequisites, which this
# lists in the order of this file; the others (stamps, wheel-test-one, rust-toolchain) have none.
help: ## list the targets, each with what it does
	@grep -hE '^[a-z-]+:.*## ' $(MAKEFILE_LIST) | sed -E 's/^([a-z-]+):.*## (.*)/\1\t\2/' | \
	  awk -F'\t' '{printf "  make %-18s %s\n", $$1, $$2}'

test: setup cpp-test fuzz-smoke type-test symbol-versions py-test ## everything: C++ tests, fuzz smoke run, type checks, symbol versions, pytest under PyPy and CPython

# The tour of the module, then the example engine (examples/engine/, C++ built against the header
# that qirex_factory installs) handing the sample candles to a Python strategy, then that
# strategy's back-test over a grid of parameters in worker processes (examples/sweep.py).
ENGINE_BUILD := $(BUILD_PREFIX)/example-engine

run: $(PYPY_VENV)/.installed ## run the examples under PyPy (sets up only PyPy and a compiler)
	$(PYPY_VENV)/bin/python examples/demo.py
	@echo && echo "=== the example engine (examples/engine/) feeding a Python strategy ==="
	$(PYPY_VENV)/bin/cmake -S examples/engine -B $(ENGINE_BUILD) -G Ninja \
	  -DPython_EXECUTABLE=$(abspath $(PYPY_VENV))/bin/python \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(PYPY_VENV))/bin/ninja > /dev/null
	$(PYPY_VENV)/bin/cmake --build $(ENGINE_BUILD) > /dev/null
	$(PYPY_VENV)/bin/python examples/engine_demo.py --engine-dir $(ENGINE_BUILD)
	@echo && echo "=== the strategy's back-test over a grid of parameters, in worker processes ==="
	$(PYPY_VENV)/bin/python examples/sweep.py --engine-dir $(ENGINE_BUILD)

setup: $(PYPY_VENV)/.requirements $(CPYTHON_VENV)/.requirements install ## Debian packages, both venvs, the package in both

# --- venvs: a stamp file per requirements file, so a venv is touched only when its list changes ---

$(PYPY_VENV)/.build-requirements: requirements-build.txt
	@bash tools/install-system-packages.sh run
	test -x $(PYPY_VENV)/bin/python || pypy3 -m venv $(PYPY_VENV)
	$(PYPY_VENV)/bin/python $(PIP) -r requirements-build.txt
	touch $@

$(PYPY_VENV)/.requirements: requirements-test.txt $(PYPY_VENV)/.build-requirements
	@bash tools/install-system-packages.sh test
	$(PYPY_VENV)/bin/python $(PIP) -r requirements-test.txt
	touch $@

$(CPYTHON_VENV)/.requirements: requirements-build.txt requirements-test.txt
	@bash tools/install-system-packages.sh test
	test -x $(CPYTHON_VENV)/bin/python || $(CPYTHON) -m venv $(CPYTHON_VENV)
	$(CPYTHON_VENV)/bin/python $(PIP) -r requirements-build.txt -r requirements-test.txt
	touch $@

# The newest pyenv install of CPython $(1) (3.X): the executable of its version folder. Folders of
# other builds (3.13.0t, 3.12-dev) are not releases and are passed over.
pyenv_python = $(lastword $(shell ls -d $(PYENV_ROOT)/versions/$(1).*/bin/python 2>/dev/null | \
                 grep -E '/[0-9]+\.[0-9]+\.[0-9]+/bin/python$$' | sort -V))
# The Python version of a venv of PYENV_VENVS: .venv-cp310 is for 3.10.
pyenv_version = $(patsubst .venv-cp3%,3.%,$(1))

$(addsuffix /.requirements,$(PYENV_VENVS)): %/.requirements: requirements-build.txt requirements-test.txt
	@bash tools/install-system-packages.sh run
	@python=$(call pyenv_python,$(call pyenv_version,$*)); [ -n "$$python" ] || { echo \
	  "CPython $(call pyenv_version,$*) is missing: no $(PYENV_ROOT)/versions/$(call pyenv_version,$*).*" >&2; exit 1; }; \
	  test -x $*/bin/python || { echo "$$python -m venv $*"; $$python -m venv $*; }
	$*/bin/python $(PIP) -r requirements-build.txt -r requirements-test.txt
	touch $@

# A chroot's venv: made by the interpreter of its suite, inside the chroot (made first if need be).
$(addsuffix /.requirements,$(CHROOT_VENVS)): %/.requirements: requirements-build.txt requirements-test.txt
	$(call in_venv,$*) bash -c 'test -x $*/bin/python || $(call chroot_python,$*) -m venv $*'
	$(call in_venv,$*) $*/bin/python $(PIP) -r requirements-build.txt -r requirements-test.txt
	touch $@

# mypy (and pyright in the CPython venvs), pinned per interpreter in requirements-typing.txt.
$(addsuffix /.typing-requirements,$(MATRIX_VENVS)): %/.typing-requirements: requirements-typing.txt %/.requirements
	$(call in_venv,$*) $*/bin/python $(PIP) -r requirements-typing.txt
	touch $@

$(CPYTHON_VENV)/.lint-requirements: requirements-lint.txt $(CPYTHON_VENV)/.requirements
	$(CPYTHON_VENV)/bin/python $(PIP) -r requirements-lint.txt
	touch $@

$(CPYTHON_VENV)/.wheel-requirements: requirements-wheel.txt $(CPYTHON_VENV)/.requirements
	$(CPYTHON_VENV)/bin/python $(PIP) -r requirements-wheel.txt
	touch $@

# --- the package in the venvs: rebuilt (incrementally, a build directory per interpreter) and
# reinstalled only when a source changed ---

$(PYPY_VENV)/.installed: $(MODULE_SOURCES) $(PYPY_VENV)/.build-requirements
	$(PYPY_VENV)/bin/python $(PIP) $(PIP_BUILD) .
	touch $@

$(addsuffix /.installed,$(CPYTHON_VENV) $(PYENV_VENVS) $(CHROOT_VENVS)): %/.installed: $(MODULE_SOURCES) %/.requirements
	$(call in_venv,$*) $*/bin/python $(PIP) $(PIP_DEV) --config-settings=build-dir=$(call build_dir,$*,$(BUILD_PREFIX)) .
	touch $@

install: $(PYPY_VENV)/.installed $(CPYTHON_VENV)/.installed ## build and install the package into both venvs (when a source changed)

# --- tests ---

cpp-test: $(CPYTHON_VENV)/.requirements ## the C++ unit tests of the pure core
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/cpp -G Ninja -DQIREX_PYTHON_MODULE=OFF \
	  -DQIREX_BUILD_TESTS=ON -DQIREX_WERROR=ON -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja \
	  > /dev/null
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/cpp -j 2
	@$(CPYTHON_VENV)/bin/ctest --test-dir $(BUILD_PREFIX)/cpp --output-on-failure -j 2 \
	  > $(BUILD_PREFIX)/cpp/ctest.log 2>&1 || { cat $(BUILD_PREFIX)/cpp/ctest.log; exit 1; }
	@sed -n '/tests passed/,$$p' $(BUILD_PREFIX)/cpp/ctest.log

# The stubs against the built module, then mypy --strict and pyright (strict) on a typed example
# and on misuse that they must flag; the typed example also runs under both interpreters.
# They run again only when the stubs, the checked files, the module or the checkers changed.
type-test: $(BUILD_PREFIX)/type-test.stamp ## type checks of the installed stubs (when anything they read changed)

$(BUILD_PREFIX)/type-test.stamp: $(wildcard tests/typing/*.py) $(CPYTHON_VENV)/.typing-requirements \
                                 $(PYPY_VENV)/.installed $(CPYTHON_VENV)/.installed
	$(CPYTHON_VENV)/bin/python tests/typing/check.py
	for venv in $(VENVS); do $$venv/bin/python tests/typing/typed_example.py; done
	@mkdir -p $(@D) && touch $@

# Every module a wheel ships (qirex, qirex_factory/_native), as installed in both venvs, must need
# no symbol version past manylinux_2_17 (glibc 2.17, GLIBCXX 3.4.19, CXXABI 1.3.7): else auditwheel
# refuses the wheels. Checked on each make test, not only when wheels are made; a failure names
# the symbol and its version.
symbol-versions: install ## no module of a wheel needs a symbol version newer than manylinux_2_17 allows
	for venv in $(VENVS); do $$venv/bin/python tools/check_symbol_versions.py; done

py-test: install ## pytest under PyPy, then under CPython
	@echo "=== pytest under PyPy ==="
	$(PYPY_VENV)/bin/python -m pytest tests/python
	@echo "=== pytest under CPython ==="
	$(CPYTHON_VENV)/bin/python -m pytest tests/python

# --- the interpreter matrix ---

# Each interpreter of MATRIX_VENVS in turn: the package built and installed (as `make install`
# does, with _qirex_testing), the pytest suite, the symbol versions of the modules a wheel ships
# (tools/check_symbol_versions.py), the typed example run, stubtest inside that
# interpreter, and mypy and pyright on the typed example and the misuse for its Python version
# (PyPy: stubtest only, as far as PyPy allows, see tests/typing/stubtest_pypy.py; Python 3.9 is
# checked under CPython 3.9). The interpreters of CHROOT_VENVS run inside their suite's chroot.
# Every interpreter runs even when
# one fails; the run then fails and names each that failed or is missing. CPython 3.11 and PyPy are
# make test's venvs and builds. An interpreter whose venv, build and tests are unchanged since it
# passed is not run again (its stamp .matrix-passed). First, the classifiers of pyproject.toml must
# name exactly the Python versions tested here.
MATRIX_TESTS := $(shell find tests/python tests/typing -type f -name '*.py') pytest.ini
# How the interpreter of each venv of MATRIX_VENVS names itself (SELF_NAME: a PyPy adds its
# release, which its wheels' ABI tag carries), and how the messages name it.
$(foreach v,$(PYENV_VENVS),$(eval self_name_$(v) := CPython $(call pyenv_version,$(v))))
self_name_$(CPYTHON_VENV)  := CPython 3.11
self_name_$(PYPY_VENV)     := PyPy 3.9 (7.3)
self_name_.venv-trixie-pypy  := PyPy 3.11 (7.3)
self_name_.venv-trixie-cp313 := CPython 3.13
self_name_.venv-sid-pypy     := PyPy 3.11 (8.0)
self_name_.venv-sid-cp314    := CPython 3.14
self_name_.venv-sid-cp315    := CPython 3.15
matrix_name   = $(self_name_$(1))$(if $(filter $(CHROOT_VENVS),$(1)), on Debian $(call chroot_suite,$(1)))
SELF_NAME    := import platform, sys; release = getattr(sys, "pypy_version_info", None); \
                print(platform.python_implementation(), "%d.%d" % sys.version_info[:2] \
                      + (" (%d.%d)" % release[:2] if release else ""))

matrix: ## build, install and test under CPython 3.9 to 3.15 and three PyPys: pytest, stubtest, mypy and pyright per version
	@tested="$(sort $(foreach v,$(MATRIX_VENVS),$(word 2,$(self_name_$(v)))))"; classified="$$(sed -nE \
	  's/^ *"Programming Language :: Python :: (3\.[0-9]+)",$$/\1/p' pyproject.toml | LC_ALL=C sort | xargs)"; \
	  [ "$$tested" = "$$classified" ] || { \
	  echo "the classifiers of pyproject.toml name Python $$classified; make matrix tests $$tested" >&2; exit 1; }
	@failed=""; \
	$(foreach v,$(MATRIX_VENVS),$(MAKE) --no-print-directory $(v)/.matrix-passed || \
	  failed="$$failed, $(call matrix_name,$(v))";) \
	if [ -n "$$failed" ]; then echo "matrix: FAILED under $${failed#, }" >&2; exit 1; fi; \
	echo "matrix: passed under $(foreach v,$(MATRIX_VENVS),[$(call matrix_name,$(v))])"

$(addsuffix /.matrix-passed,$(MATRIX_VENVS)): %/.matrix-passed: %/.installed %/.typing-requirements $(MATRIX_TESTS)
	@echo "=== matrix: $(call matrix_name,$*) ($$($(call in_venv,$*) readlink -f $*/bin/python)) ==="
	@self=$$($(call in_venv,$*) $*/bin/python -c '$(SELF_NAME)'); [ "$$self" = "$(self_name_$*)" ] || \
	  { echo "$* holds $$self, not $(self_name_$*)" >&2; exit 1; }
	$(call in_venv,$*) $*/bin/python -m pytest -p no:cacheprovider tests/python
	$(call in_venv,$*) $*/bin/python tools/check_symbol_versions.py
	$(call in_venv,$*) $*/bin/python tests/typing/typed_example.py
	$(call in_venv,$*) $*/bin/python tests/typing/check.py \
	  $(if $(filter $(PYPY_VENVS),$*),--stubtest-only,--python-version $(word 2,$(self_name_$*)))
	touch $@

# A short fuzz run keeps the target alive in CI; only libFuzzer's closing line is shown, the whole
# output when it fails. `make fuzz` runs it for FUZZ_SECONDS.
fuzz-smoke: ## 5 seconds of the RFC 3339 fuzz target
	@bash tools/install-system-packages.sh test
	@mkdir -p build/fuzz
	@bash fuzz/run.sh 5 > build/fuzz/smoke.log 2>&1 || { cat build/fuzz/smoke.log; exit 1; }
	@echo "fuzz smoke: $$(grep -E '^Done [0-9]+ runs' build/fuzz/smoke.log)"

fuzz: ## the RFC 3339 fuzz target for FUZZ_SECONDS seconds
	@bash tools/install-system-packages.sh test
	bash fuzz/run.sh $(FUZZ_SECONDS)

# --- distributions ---

# The interpreter that a venv of MATRIX_VENVS was made from, for the fresh venvs of make wheel-test.
base_python = $(if $(filter $(CHROOT_VENVS),$(1)),$(call chroot_python,$(1)),$(if $(filter $(PYPY_VENV),$(1)),pypy3,$(if $(filter $(CPYTHON_VENV),$(1)),$(CPYTHON),$(call pyenv_python,$(call pyenv_version,$(1))))))
# The venvs a wheel is built in: one per wheel tag (Debian 13's CPython 3.13 takes pyenv's
# cp313 wheel, which make wheel-test tests under both).
WHEEL_VENVS := $(filter-out .venv-trixie-cp313,$(MATRIX_VENVS))

# A wheel for each interpreter of WHEEL_VENVS, built in its venv without the test support module
# (in the chroots with g++ 12, see CHROOT_TOOLCHAIN), repaired by auditwheel to MANYLINUX (it fails
# if the module needs a newer glibc), and the sdist. Each interpreter's release build keeps its
# build directory, so a second run recompiles nothing that did not change.
wheel: $(addsuffix /.requirements,$(WHEEL_VENVS)) $(CPYTHON_VENV)/.wheel-requirements ## a wheel per interpreter (CPython 3.9 to 3.15, PyPy 7.3 and 8.0), repaired to MANYLINUX, and the sdist, into dist/
	rm -rf $(DIST) && mkdir -p $(DIST)/raw
	$(foreach v,$(WHEEL_VENVS),echo "=== wheel for $(call matrix_name,$(v)) ==="; \
	  $(call in_venv,$(v)) $(v)/bin/python -m pip wheel -q --disable-pip-version-check --no-deps \
	    --no-build-isolation --config-settings=build-dir=$(call build_dir,$(v),$(BUILD_PREFIX)/release) \
	    -w $(DIST)/raw .;)
	$(CPYTHON_VENV)/bin/python -m build -q --sdist --no-isolation --outdir $(DIST) .
	for w in $(DIST)/raw/*.whl; do \
	  PATH=$(abspath $(CPYTHON_VENV))/bin:$$PATH $(CPYTHON_VENV)/bin/auditwheel repair \
	    --plat $(MANYLINUX) -w $(DIST) $$w; \
	done
	rm -rf $(DIST)/raw
	for w in $(DIST)/*.whl; do $(CPYTHON_VENV)/bin/auditwheel show $$w; done
	ls -l $(DIST)

# The wheels of `make wheel`, each installed into a fresh venv of its interpreter, where no compiler
# may run, and the pytest suite against it; _qirex_testing, which the wheels never hold, is built on
# its own beside it, and the consumers of qirex_factory.h are built against the header the wheel
# installed (CMake and Ninja from the CPython venv, in a chroot from the venv of make matrix there). tools/check_installed.py checks what the
# installed wheel holds. Then the sdist is built from scratch, in pip's isolated build environment.
WHEEL_TEST := $(BUILD_PREFIX)/wheel-test
wheel-test: wheel $(addsuffix /.requirements,$(MATRIX_VENVS)) ## install each wheel into a fresh venv and run the tests there; build the sdist from scratch
	rm -rf $(WHEEL_TEST) && mkdir -p $(WHEEL_TEST)
	$(foreach v,$(MATRIX_VENVS),echo "=== the wheel for $(call matrix_name,$(v)) ==="; \
	  $(MAKE) --no-print-directory wheel-test-one WHEEL_VENV=$(WHEEL_TEST)/$(patsubst .venv-%,venv-%,$(notdir $(v))) \
	    WHEEL_PYTHON=$(call base_python,$(v)) WHEEL_RUN="$(call in_venv,$(v))" \
	    WHEEL_TOOLS=$(if $(filter $(CHROOT_VENVS),$(v)),$(v),$(CPYTHON_VENV));)
	$(CPYTHON_VENV)/bin/python -m pip wheel -q --disable-pip-version-check --no-deps \
	  -w $(WHEEL_TEST)/from-sdist $(DIST)/qirex-*.tar.gz
	$(CPYTHON_VENV)/bin/python -c "import glob, zipfile; \
	  [w] = glob.glob('$(WHEEL_TEST)/from-sdist/qirex-*.whl'); names = zipfile.ZipFile(w).namelist(); \
	  assert 'qirex-stubs/__init__.pyi' in names, names; \
	  assert 'qirex_factory/include/qirex_factory.h' in names, names; print('built from the sdist:', w)"

# One interpreter's part of wheel-test: WHEEL_PYTHON makes the venv WHEEL_VENV, every command run
# through WHEEL_RUN (the chroot's, or none), with CMake and Ninja from the venv WHEEL_TOOLS.
WHEEL_RUN   ?=
WHEEL_TOOLS ?= $(CPYTHON_VENV)
.PHONY: wheel-test-one
wheel-test-one:
	$(WHEEL_RUN) $(WHEEL_PYTHON) -m venv $(WHEEL_VENV)
	$(WHEEL_RUN) env CC=/bin/false CXX=/bin/false $(WHEEL_VENV)/bin/python $(PIP) --no-index \
	  --only-binary=:all: --find-links $(DIST) qirex
	$(WHEEL_RUN) $(WHEEL_VENV)/bin/python $(PIP) -r requirements-test.txt
	$(WHEEL_RUN) $(WHEEL_TOOLS)/bin/cmake -S . -B $(WHEEL_VENV)-testing -G Ninja \
	  -DQIREX_PYTHON_MODULE=OFF -DQIREX_TESTING_MODULE=ON -DPython_EXECUTABLE=$(abspath $(WHEEL_VENV))/bin/python \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(WHEEL_TOOLS))/bin/ninja > /dev/null
	$(WHEEL_RUN) $(WHEEL_TOOLS)/bin/cmake --build $(WHEEL_VENV)-testing -j 2 > /dev/null
	$(WHEEL_RUN) $(WHEEL_VENV)/bin/python tools/check_installed.py
	$(WHEEL_RUN) env PATH=$(abspath $(WHEEL_TOOLS))/bin:$$PATH PYTHONPATH=$(abspath $(WHEEL_VENV))-testing \
	  $(WHEEL_VENV)/bin/python -m pytest -p no:cacheprovider tests/python

# --- Rust: the crate qirex-factory (bindings/rust/) and the example engines in Rust ---

# cargo from PATH, else from rustup's usual place (CI may not have it on PATH); the Rust targets
# stop with a clear message when there is neither. Everything builds offline with the committed
# Cargo.lock files, into build/rust/: the crate's tests in crate/, the engines for each venv in
# target/<venv>/ (each interpreter its own build: build.rs asks QIREX_PYTHON which it is, PyO3 asks
# PYO3_PYTHON). PyO3 and what it needs come from Debian's packaged crates (librust-pyo3-dev),
# which bindings/rust/debian-registry.toml makes cargo's registry. Debian 12's Rust 1.63, the
# crate's rust-version, is unpacked into rust-1.63/ (bindings/rust/debian-rust.sh) and builds the
# crate's tests and the PyO3 engine once more.
CARGO       ?= $(or $(shell command -v cargo 2>/dev/null),$(wildcard $(HOME)/.cargo/bin/cargo))
RUST_CRATE  := bindings/rust/qirex-factory
RUST_ENGINE := examples/rust_engine
PYO3_ENGINE := examples/pyo3_engine
RUST_BUILD  := $(BUILD_PREFIX)/rust
CARGO_RUN    = PATH="$(dir $(CARGO)):$$PATH" $(CARGO)
# cargo's options for every package: offline, locked, Debian's crates as the registry
CARGO_OFFLINE := --offline --locked --config bindings/rust/debian-registry.toml
RUST_MSRV    := $(RUST_BUILD)/rust-1.63
CARGO_MSRV    = PATH="$(abspath $(RUST_MSRV))/usr/bin:$$PATH" \
  LD_LIBRARY_PATH="$(abspath $(RUST_MSRV))/usr/lib/x86_64-linux-gnu" CARGO_HOME="$(abspath $(RUST_MSRV))/home" \
  $(abspath $(RUST_MSRV))/usr/bin/cargo

.PHONY: rust-example rust-engines rust-toolchain

rust-toolchain:
	@[ -n "$(CARGO)" ] || { echo "cargo is neither on PATH nor in $(HOME)/.cargo/bin: install Rust" \
	  "(rustup, with rustfmt and clippy) for the Rust crate and the Rust example engines" >&2; exit 1; }
	@bash tools/install-system-packages.sh rust

# A stamp: the unpacked files keep the packages' own dates.
$(RUST_MSRV)/.unpacked: bindings/rust/debian-rust.sh
	bash bindings/rust/debian-rust.sh $(RUST_MSRV)
	touch $@

# The three example engines for each venv: the Rust ones with cargo (their target directory
# build/rust/target/<venv>, the modules, named with the interpreter's extension suffix, in
# build/rust/rust-engine/<venv> and build/rust/pyo3-engine/<venv>) and the C++ one
# (examples/engine/) with CMake, into build/rust/cpp-engine/<venv>.
rust-engines: rust-toolchain setup ## the Rust, PyO3 and C++ example engines built for PyPy and CPython 3.11, into build/rust/
	for venv in $(VENVS); do \
	  python=$$(cd $$venv && pwd)/bin/python; venv_name=$$(basename $$venv); \
	  suffix=$$($$python -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))'); \
	  for engine in rust pyo3; do \
	    manifest=$$([ $$engine = rust ] && echo $(RUST_ENGINE) || echo $(PYO3_ENGINE))/Cargo.toml; \
	    QIREX_PYTHON=$$python PYO3_PYTHON=$$python $(CARGO_RUN) build -q $(CARGO_OFFLINE) --release \
	      --manifest-path $$manifest --target-dir $(RUST_BUILD)/target/$$venv_name; \
	    mkdir -p $(RUST_BUILD)/$$engine-engine/$$venv_name; \
	    cp $(RUST_BUILD)/target/$$venv_name/release/libqirex_$${engine}_engine.so \
	      $(RUST_BUILD)/$$engine-engine/$$venv_name/qirex_$${engine}_engine$$suffix; \
	  done; \
	done
	$(call cmake-per-venv,examples/engine,$(RUST_BUILD)/cpp-engine)

# The crate's tests (its layout against include/qirex_factory.abi, its texts and members against
# the header and qirex's tables, its import and makers against a stand-in interpreter, its doc
# examples), with and without the feature pyo3, on stable Rust and on 1.63 (which builds the PyO3
# engine too); clippy, rustdoc's lints and rustfmt over every package (the engines once per
# interpreter: their declarations differ); then tests/rust/ under each venv: the Rust engines
# imported, every field of their candles and every error compared with the C++ engine's, the
# exception of their import when the table is out of reach compared with the header's.
rust-example: rust-engines $(RUST_MSRV)/.unpacked ## the Rust crate's tests (stable and 1.63), then the Rust and PyO3 example engines built for PyPy and CPython 3.11 and checked under both
	python=$(abspath $(CPYTHON_VENV))/bin/python; \
	for features in "" "--features pyo3"; do \
	  QIREX_PYTHON=$$python PYO3_PYTHON=$$python $(CARGO_RUN) test -q $(CARGO_OFFLINE) $$features \
	    --manifest-path $(RUST_CRATE)/Cargo.toml --target-dir $(RUST_BUILD)/crate; \
	  PYO3_PYTHON=$$python $(CARGO_RUN) clippy -q $(CARGO_OFFLINE) --all-targets $$features \
	    --manifest-path $(RUST_CRATE)/Cargo.toml --target-dir $(RUST_BUILD)/crate -- -D warnings; \
	  PYO3_PYTHON=$$python RUSTDOCFLAGS="-D warnings" $(CARGO_RUN) doc -q $(CARGO_OFFLINE) --no-deps \
	    $$features --manifest-path $(RUST_CRATE)/Cargo.toml --target-dir $(RUST_BUILD)/crate; \
	done
	$(foreach m,$(RUST_CRATE) $(RUST_ENGINE) $(PYO3_ENGINE),$(CARGO_RUN) fmt --check --manifest-path $(m)/Cargo.toml;)
	@echo "=== with Debian 12's Rust ($$(LD_LIBRARY_PATH=$(RUST_MSRV)/usr/lib/x86_64-linux-gnu \
	  $(RUST_MSRV)/usr/bin/rustc --version)), the crate's rust-version ==="
	python=$(abspath $(CPYTHON_VENV))/bin/python; \
	for features in "" "--features pyo3"; do \
	  QIREX_PYTHON=$$python PYO3_PYTHON=$$python $(CARGO_MSRV) test -q $(CARGO_OFFLINE) $$features \
	    --manifest-path $(RUST_CRATE)/Cargo.toml --target-dir $(RUST_BUILD)/msrv; \
	done; \
	PYO3_PYTHON=$$python $(CARGO_MSRV) build -q $(CARGO_OFFLINE) --release \
	  --manifest-path $(PYO3_ENGINE)/Cargo.toml --target-dir $(RUST_BUILD)/msrv
	for venv in $(VENVS); do \
	  python=$$(cd $$venv && pwd)/bin/python; venv_name=$$(basename $$venv); \
	  echo "=== the Rust engines for $$($$python -c '$(SELF_NAME)') ==="; \
	  for manifest in $(RUST_ENGINE) $(PYO3_ENGINE); do \
	    QIREX_PYTHON=$$python PYO3_PYTHON=$$python $(CARGO_RUN) clippy -q $(CARGO_OFFLINE) --release \
	      --manifest-path $$manifest/Cargo.toml --target-dir $(RUST_BUILD)/target/$$venv_name \
	      -- -D warnings; \
	  done; \
	  $$python -m pytest -p no:cacheprovider tests/rust \
	    --rust-engine-dir $(RUST_BUILD)/rust-engine/$$venv_name \
	    --pyo3-engine-dir $(RUST_BUILD)/pyo3-engine/$$venv_name \
	    --c-engine-dir $(RUST_BUILD)/cpp-engine/$$venv_name; \
	done

# --- lint ---

# What repeats the tables of src/types/ (enum_tables.hpp, record_tables.hpp): the stubs' classes
# and the factory stubs' makers, the header's class numbers, member constants and record kinds,
# the Rust crate's members, class numbers, record kinds and records, the README's tables of
# members and fields. tools/generate_tables.py writes each between its markers, from the tables as
# tools/print_tables.cpp prints them (compiled against them, in about a second); `make lint` fails,
# naming the file, where one differs from what it writes.
.PHONY: generate
generate: ## rewrite what repeats the tables of src/types/ (stubs, header constants, Rust members and records, README tables) from them
	$(CPYTHON) tools/generate_tables.py

# Every C++ source: clang-format must have nothing to change, and clang-tidy (the checks of
# .clang-tidy, findings as errors) reads them with the compile commands of a build that has
# every target: the module, the test-support module, the C++ tests and the benchmarks; what only
# PyPy builds (src/pypy/) with those of a PyPy build. Every Python file: ruff (the rules of
# pyproject.toml) must find nothing and have nothing to reformat.
CXX_SOURCES  := $(shell git ls-files '*.cpp' '*.hpp')
PY_SOURCES   := $(shell git ls-files '*.py' '*.pyi')
PYPY_TIDY_SOURCES := $(shell git ls-files 'src/pypy/*.cpp')
TIDY_SOURCES := $(filter-out $(PYPY_TIDY_SOURCES),$(shell git ls-files 'src/*.cpp' 'testing/*.cpp' 'tests/cpp/*.cpp' ':(glob)bench/*.cpp'))

lint: $(CPYTHON_VENV)/.lint-requirements $(PYPY_VENV)/.build-requirements ## the parts generated from the tables, clang-format and clang-tidy over every C++ source, ruff over every Python file
	@bash tools/install-system-packages.sh lint
	$(CPYTHON) tools/generate_tables.py --check
	$(CPYTHON_VENV)/bin/ruff check $(PY_SOURCES)
	$(CPYTHON_VENV)/bin/ruff format --check --diff $(PY_SOURCES)
	clang-format --dry-run -Werror $(CXX_SOURCES)
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/lint -G Ninja -DQIREX_TESTING_MODULE=ON \
	  -DQIREX_BUILD_TESTS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DPython_EXECUTABLE=$(abspath $(CPYTHON_VENV))/bin/python \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja > /dev/null
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/lint --target qirex_embedded > /dev/null
	clang-tidy -p $(BUILD_PREFIX)/lint --quiet $(TIDY_SOURCES)
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/lint-pypy -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  -DPython_EXECUTABLE=$(abspath $(PYPY_VENV))/bin/python \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja > /dev/null
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/lint-pypy --target qirex_embedded > /dev/null
	clang-tidy -p $(BUILD_PREFIX)/lint-pypy --quiet $(PYPY_TIDY_SOURCES)
	@echo "lint: clean"

# What the lint checks for form, rewritten in place by the same tools, so that `make lint` then
# finds nothing to say of it: clang-format over every C++ source, ruff's import order and ruff
# format over every Python file, rustfmt over the Rust crate and the Rust example engines (whose
# form `make rust-example` checks). .pre-commit-config.yaml runs the same on a commit's files.
format: $(CPYTHON_VENV)/.lint-requirements rust-toolchain ## rewrite the sources in the form make lint checks: clang-format, ruff format, rustfmt
	@bash tools/install-system-packages.sh lint
	clang-format -i $(CXX_SOURCES)
	$(CPYTHON_VENV)/bin/ruff check --select I --fix --quiet $(PY_SOURCES)
	$(CPYTHON_VENV)/bin/ruff format --quiet $(PY_SOURCES)
	$(foreach m,$(RUST_CRATE) $(RUST_ENGINE) $(PYO3_ENGINE),$(CARGO_RUN) fmt --manifest-path $(m)/Cargo.toml;)

# --- benchmarks ---

# The benchmark suite: the C++ micro-benchmarks; the peers of requirements-bench.txt in both venvs
# (one that cannot be built for an interpreter is skipped there); the floor extension
# (bench/floor/) built for each interpreter; one timing process per interpreter; instruction
# counts under callgrind (CPython); the cost of making records from C (bench/records.py and its
# extension bench/records/, callgrind, both interpreters) and qirex_factory.new_order against a
# frozen dataclass (bench/factory_speed.py, both interpreters); pickling and unpickling 10^5
# candles against a frozen slotted dataclass (bench/pickling.py, both); a strategy's loop over records
# against __slots__ objects (bench/strategy.py); 10^6 candles made by the C++ and the Rust example
# engines, interleaved in one process per interpreter (bench/engines.py, which needs cargo); 10^6
# records handed to a strategy through the C++ engine's record source, its callback and a
# pure-Python engine (bench/sources.py, with the targets); then the report, from the JSON alone:
# the performance document bench/results/README.md, bench/results/results.md,
# bench/results/chart.png and the README's table of speed against the peers.
# `make bench-report` redoes only the report.
BENCH_RESULTS ?= bench/results
BENCH_FLOOR   := $(BUILD_PREFIX)/bench-floor
BENCH_RECORDS := $(BUILD_PREFIX)/bench-records
BENCH_REPEATS ?= 9

# $(call cmake-per-venv,SOURCE,BUILD): the CMake project SOURCE built for each venv's interpreter,
# given explicitly, into BUILD/<venv>.
cmake-per-venv = for venv in $(VENVS); do \
	  $$venv/bin/cmake -S $(1) -B $(2)/$$(basename $$venv) -G Ninja \
	    -DPython_EXECUTABLE=$$(cd $$venv && pwd)/bin/python \
	    -DCMAKE_MAKE_PROGRAM=$$(cd $$venv && pwd)/bin/ninja > /dev/null; \
	  $$venv/bin/cmake --build $(2)/$$(basename $$venv); \
	done

.PHONY: bench-floor bench-records bench-report bench-engines bench-sources

bench: setup cpp-test bench-floor bench-records rust-engines ## the benchmark suite under both interpreters, then its report
	for b in $(BUILD_PREFIX)/cpp/*_bench; do $$b; done
	$(PYPY_VENV)/bin/python bench/suite.py --floor-dir $(BENCH_FLOOR)/$(notdir $(PYPY_VENV)) \
	  --repeats $(BENCH_REPEATS) --out $(BENCH_RESULTS)/pypy.json
	$(CPYTHON_VENV)/bin/python bench/suite.py --floor-dir $(BENCH_FLOOR)/$(notdir $(CPYTHON_VENV)) \
	  --repeats $(BENCH_REPEATS) --out $(BENCH_RESULTS)/cpython.json
	$(CPYTHON_VENV)/bin/python bench/instructions.py \
	  --floor-dir $(BENCH_FLOOR)/$(notdir $(CPYTHON_VENV)) \
	  --core-driver $(BUILD_PREFIX)/cpp/core_instructions --out $(BENCH_RESULTS)/instructions.json
	$(PYPY_VENV)/bin/python bench/crossings.py --floor-dir $(BENCH_FLOOR)/$(notdir $(PYPY_VENV)) \
	  --c-engine-dir $(RUST_BUILD)/cpp-engine/$(notdir $(PYPY_VENV)) --out $(BENCH_RESULTS)/crossings.json
	for venv in $(VENVS); do \
	  $$venv/bin/python bench/records.py --bench-dir $(BENCH_RECORDS)/$$(basename $$venv) \
	    --out $(BENCH_RESULTS)/records-$${venv#.venv-}.json; \
	  $$venv/bin/python bench/factory_speed.py --out $(BENCH_RESULTS)/factory-$${venv#.venv-}.json; \
	  $$venv/bin/python bench/pickling.py --repeats $(BENCH_REPEATS) \
	    --out $(BENCH_RESULTS)/pickling-$${venv#.venv-}.json; \
	done
	$(PYPY_VENV)/bin/python bench/strategy.py 1000000 $(BENCH_REPEATS) \
	  --engine-dir $(RUST_BUILD)/cpp-engine/$(notdir $(PYPY_VENV)) --json $(BENCH_RESULTS)/strategy-pypy.json
	$(CPYTHON_VENV)/bin/python bench/strategy.py 200000 $(BENCH_REPEATS) \
	  --engine-dir $(RUST_BUILD)/cpp-engine/$(notdir $(CPYTHON_VENV)) --json $(BENCH_RESULTS)/strategy-cpython.json
	$(MAKE) --no-print-directory bench-engines
	$(MAKE) --no-print-directory bench-sources
	for venv in $(VENVS); do \
	  $$venv/bin/python bench/startup.py --out $(BENCH_RESULTS)/startup-$${venv#.venv-}.json; \
	done
	$(MAKE) bench-report

# A strategy handed 10^6 records by the C++ example engine's record source, by its callback and
# by a pure-Python engine, under each interpreter, against the targets (bench/sources.py).
bench-sources: rust-engines ## 10^6 records handed to a strategy through the C++ engine's record source, its callback and pure Python
	for venv in $(VENVS); do \
	  $$venv/bin/python bench/sources.py --c-engine-dir $(RUST_BUILD)/cpp-engine/$$(basename $$venv) \
	    --repeats $(BENCH_REPEATS) --out $(BENCH_RESULTS)/sources-$${venv#.venv-}.json; \
	done

# The C++ and the Rust example engine making 10^6 candles each, under each interpreter.
bench-engines: rust-engines ## 10^6 candles made by the C++ and the Rust example engines, under each interpreter
	for venv in $(VENVS); do \
	  $$venv/bin/python bench/engines.py --c-engine-dir $(RUST_BUILD)/cpp-engine/$$(basename $$venv) \
	    --rust-engine-dir $(RUST_BUILD)/rust-engine/$$(basename $$venv) \
	    --repeats $(BENCH_REPEATS) --out $(BENCH_RESULTS)/engines-$${venv#.venv-}.json; \
	done

bench-report: ## only the report of the benchmark suite, from its JSON
	$(CPYTHON_VENV)/bin/python bench/report.py --results $(BENCH_RESULTS) --readme README.md

bench-floor: $(PYPY_VENV)/.bench-peers $(CPYTHON_VENV)/.bench-peers ## the benchmarks' floor extension and peers, for each interpreter
	$(call cmake-per-venv,bench/floor,$(BENCH_FLOOR))

# The record-making extension (bench/records/), built against the header the venvs installed.
bench-records: install ## the record-making benchmark extension, built against the installed header
	$(call cmake-per-venv,bench/records,$(BENCH_RECORDS))

$(PYPY_VENV)/.bench-peers $(CPYTHON_VENV)/.bench-peers $(addsuffix /.bench-peers,$(CHROOT_BENCH_VENVS)): %/.bench-peers: requirements-bench.txt %/.requirements
	$(call in_venv,$*) bash bench/install_peers.sh $*

# The benchmark suite's PyPy part (bench/suite.py: each module function beside the C function it
# wraps, its floor and its peers, and the record reads) under the chroots' PyPys, 7.3.19 and 8.0.1
# (Python 3.11), each in its chroot, into bench/results/pypy311-pp73.json and pypy311-pp80.json,
# then the report. About 15 minutes each: not part of CI.
.PHONY: bench-chroot-pypy
bench-chroot-pypy: $(addsuffix /.installed,$(CHROOT_BENCH_VENVS)) $(addsuffix /.bench-peers,$(CHROOT_BENCH_VENVS)) ## the benchmark suite's PyPy part under PyPy 7.3.19 and 8.0.1 (Python 3.11), in their chroots, then the report
	for venv in $(CHROOT_BENCH_VENVS); do \
	  run="bash tools/debian-chroot.sh run $$(echo $$venv | cut -d- -f2) env $(CHROOT_TOOLCHAIN)"; \
	  $$run $$venv/bin/cmake -S bench/floor -B $(BENCH_FLOOR)/$$venv -G Ninja \
	    -DPython_EXECUTABLE=$$(cd $$venv && pwd)/bin/python \
	    -DCMAKE_MAKE_PROGRAM=$$(cd $$venv && pwd)/bin/ninja > /dev/null; \
	  $$run $$venv/bin/cmake --build $(BENCH_FLOOR)/$$venv; \
	  $$run $$venv/bin/python bench/suite.py --floor-dir $(BENCH_FLOOR)/$$venv --repeats $(BENCH_REPEATS) \
	    --out $(BENCH_RESULTS)/$$($$run $$venv/bin/python -c \
	      'import sys; print("pypy%d%d-pp%d%d" % (*sys.version_info[:2], *sys.pypy_version_info[:2]))').json; \
	done
	$(MAKE) bench-report

# The pytest suite against sanitized modules first (the prerequisite sanitize-py), then the C++
# tests once more, under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: sanitize-py $(CPYTHON_VENV)/.requirements ## C++ tests and the pytest suite under ASan and UBSan
	$(CPYTHON_VENV)/bin/cmake -S . -B $(BUILD_PREFIX)/asan -G Ninja -DQIREX_PYTHON_MODULE=OFF \
	  -DQIREX_BUILD_TESTS=ON -DQIREX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(CPYTHON_VENV))/bin/ninja
	$(CPYTHON_VENV)/bin/cmake --build $(BUILD_PREFIX)/asan -j 2
	$(CPYTHON_VENV)/bin/ctest --test-dir $(BUILD_PREFIX)/asan --output-on-failure -j 2

$(ASAN_VENV)/.requirements: requirements-build.txt requirements-test.txt
	@bash tools/install-system-packages.sh test
	test -x $(ASAN_VENV)/bin/python || $(CPYTHON) -m venv $(ASAN_VENV)
	$(ASAN_VENV)/bin/python $(PIP) -r requirements-build.txt -r requirements-test.txt
	touch $@

# The whole pytest suite under CPython with qirex and _qirex_testing built with -fsanitize=address,
# undefined (Debug, so assertions hold too). The interpreter itself is not instrumented, so the
# compiler's runtimes are preloaded into it. PYTHONMALLOC=malloc takes objects out of CPython's
# pooled allocator, so that ASan sees every object: a read past a record's fields or a use after
# the last reference is reported, not hidden inside a pool. Leak detection is off: CPython leaves
# memory behind at exit by design. Any report ends the run with an error (-fno-sanitize-recover).
ASAN_RUNTIMES = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libubsan.so)

sanitize-py: $(ASAN_VENV)/.requirements ## the pytest suite under CPython against ASan and UBSan builds of both modules
	$(ASAN_VENV)/bin/python -m pip install -q --disable-pip-version-check --no-build-isolation \
	  --config-settings=cmake.define.QIREX_TESTING_MODULE=ON \
	  --config-settings=cmake.define.QIREX_WERROR=ON \
	  --config-settings=cmake.define.QIREX_SANITIZE=ON --config-settings=cmake.build-type=Debug \
	  --config-settings=build-dir=$(BUILD_PREFIX)/asan-py/{wheel_tag} .
	LD_PRELOAD="$(ASAN_RUNTIMES)" ASAN_OPTIONS=detect_leaks=0 PYTHONMALLOC=malloc \
	  UBSAN_OPTIONS=print_stacktrace=1 $(ASAN_VENV)/bin/python -m pytest tests/python

# Hostile inputs, each in a subprocess, under both interpreters (part of CI).
hostile: install ## the hostile-input table, each input in a subprocess, under both interpreters
	$(PYPY_VENV)/bin/python -m pytest -p no:cacheprovider tests/reliability/test_hostile_inputs.py
	$(CPYTHON_VENV)/bin/python -m pytest -p no:cacheprovider tests/reliability/test_hostile_inputs.py

# The proof that no input crashes the process: hostile inputs, with raising signal handlers at
# scale (STORM_SIGNALS signals a row, where `make hostile` sends 200), a recursion-depth scan (on
# PyPy with the JIT off and on) and an 8-thread stress (STRESS_SECONDS each) on both interpreters,
# and 8 threads reading record sources (each its own, then all one: tests/reliability/
# source_threads.py, STRESS_SECONDS each); memory over 10^7 calls of every path of the module's
# functions, and over 10^7 records made and read, on both; on PyPy, those functions against the C
# functions they wrap (10^6 differential calls, 8 threads x 10^6 calls of each:
# tests/reliability/pypy_functions.py); records and enumerations on PyPy against the same on
# CPython (10^6 differential cases, every route that makes a record: tests/reliability/
# pypy_records.py); the reference-leak check on a debug CPython, and valgrind memcheck of the
# pytest suite under CPython.
STRESS_SECONDS ?= 20
STORM_SIGNALS  ?= 5000
DBG_VENV       ?= .venv-dbg
DBG_PYTHON     ?= python3.11-dbg

reliability: hostile refleak ## hostile inputs, raising signal handlers at scale, recursion scan, thread stress, memory of every path, PyPy's wrappers at scale, reference leaks, valgrind
	@bash tools/install-system-packages.sh reliability
	for venv in $(VENVS); do QIREX_STORM_SIGNALS=$(STORM_SIGNALS) $$venv/bin/python -m pytest \
	  -p no:cacheprovider -q tests/reliability/test_hostile_inputs.py -k "signal or every_read"; done
	cd tests/reliability && ../../$(PYPY_VENV)/bin/python recursion_scan.py
	cd tests/reliability && ../../$(PYPY_VENV)/bin/python recursion_scan.py --jit on
	cd tests/reliability && ../../$(CPYTHON_VENV)/bin/python recursion_scan.py
	$(PYPY_VENV)/bin/python tests/reliability/pypy_functions.py differential 1000000
	$(PYPY_VENV)/bin/python tests/reliability/pypy_functions.py threads 1000000
	for venv in $(VENVS); do $$venv/bin/python tests/reliability/pypy_functions.py memory 10000000; done
	for venv in $(VENVS); do $$venv/bin/python tests/reliability/records_memory.py 10000000; done
	$(CPYTHON_VENV)/bin/python tests/reliability/pypy_records.py 1000000 \
	  --other $(PYPY_VENV)/bin/python
	cd tests/reliability && ../../$(PYPY_VENV)/bin/python thread_stress.py $(STRESS_SECONDS)
	cd tests/reliability && ../../$(CPYTHON_VENV)/bin/python thread_stress.py $(STRESS_SECONDS)
	$(PYPY_VENV)/bin/python tests/reliability/source_threads.py $(STRESS_SECONDS)
	$(CPYTHON_VENV)/bin/python tests/reliability/source_threads.py $(STRESS_SECONDS)
	$(CPYTHON_VENV)/bin/python tests/reliability/valgrind_check.py

$(DBG_VENV)/.requirements: requirements-build.txt requirements-test.txt
	@bash tools/install-system-packages.sh reliability
	test -x $(DBG_VENV)/bin/python || $(DBG_PYTHON) -m venv $(DBG_VENV)
	$(DBG_VENV)/bin/python $(PIP) -r requirements-build.txt -r requirements-test.txt
	touch $@

# Debian's debug Python.h must not be passed with -isystem: it would pick up the release
# pyconfig.h, and the module would be built for a release interpreter.
refleak: $(DBG_VENV)/.requirements ## reference-leak check of every call path on a debug CPython
	$(DBG_VENV)/bin/python -m pip install -q --disable-pip-version-check $(PIP_BUILD) \
	  --config-settings=cmake.define.CMAKE_NO_SYSTEM_FROM_IMPORTED=ON .
	cd tests/reliability && ../../$(DBG_VENV)/bin/python refleak_check.py

clean: ## remove builds, venvs and distributions
	rm -rf build $(DIST) $(MATRIX_VENVS) $(ASAN_VENV) $(DBG_VENV)
