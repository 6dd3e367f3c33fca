# Build, demo, test and benchmark veltra in a local virtual environment.
#
#   make demo    system deps + .venv + build, then run demo.py
#   make test    system deps + .venv + build with the test extras, then pytest
#   make test-ft the thread tests under a free-threaded CPython 3.13, GIL off, in .venv-ft
#   make bench   system deps + .venv + build with the bench extras, then bench/bench.py
#   make clean   remove build/, .venv and .venv-ft
#
# Every install step re-runs `pip install .`, so a source change is rebuilt
# on the next `make demo` / `make test` / `make bench`. The build runs in the
# venv itself (its build tools are installed there once), so its paths stay
# the same from one run to the next and only what changed is recompiled, in
# build/; ninja's progress is shown.

SHELL   := /bin/bash
PYTHON  ?= python3
VENV    := .venv
VPY     := $(VENV)/bin/python
pip      = $(1)/bin/python -m pip --disable-pip-version-check
PIP     := $(call pip,$(VENV))
SUDO    := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: demo test test-ft bench clean deps venv

# oneTBB comes from Debian's libtbb-dev; g++ is installed alongside it when missing.
deps:
	@if ! dpkg -s libtbb-dev >/dev/null 2>&1 || ! command -v c++ >/dev/null 2>&1; then \
	    echo ">> installing system packages: libtbb-dev g++"; \
	    $(SUDO) apt-get update && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y libtbb-dev g++; \
	fi

BUILD_TOOLS := 'scikit-build-core>=0.10' 'numpy>=2.0' ninja
# Builds and installs the requirements $(1) into the venv $(2) (default .venv), showing the
# build's progress lines; on a failure the end of the full log is shown and make stops. Each
# venv's build has a directory of its own under build/ (named by its wheel tag) and a log of
# its own: build/install.log for .venv, build/install-ft.log for .venv-ft.
define install
	@mkdir -p build; log=build/install$(subst $(VENV),,$(or $(2),$(VENV))).log; : > $$log; \
	$(call pip,$(or $(2),$(VENV))) install --no-build-isolation -v $(1) > $$log 2>&1 & pid=$$!; \
	tail -n +1 -f --pid=$$pid $$log | grep --line-buffered -E '^\s*(\*\*\*|\[[0-9]+/[0-9]+\])'; \
	wait $$pid || { echo ">> build failed; the end of $$log:" >&2; tail -n 60 $$log >&2; exit 1; }
endef

$(VPY):
	$(PYTHON) -m venv $(VENV)
	$(PIP) install --upgrade pip
	$(PIP) install $(BUILD_TOOLS)

venv: $(VPY)

demo: deps venv
	$(call install,.)
	$(VPY) demo.py

test: deps venv
	$(call install,'.[test]')
	@rc=0; $(VPY) -m pytest -q tests || rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "ERROR: pytest collected no tests" >&2; fi; \
	exit $$rc

# The free-threaded leg. The interpreter is PYTHON_FT when given, else the one FT_TOOL prints
# (it builds a CPython 3.13 without the GIL once, 5-15 minutes, and caches it outside the
# checkout). NumPy 2.3.5 has wheels for it; later hypothesis releases need a build step that
# is not available offline. The tests run with PYTHON_GIL unset, so the GIL stays off only if
# every imported module declares it needs none: that is checked first.
FT_TOOL   ?= ../shared/tools/python-ft.sh
FT_VENV   := .venv-ft
FT_VPY    := $(FT_VENV)/bin/python
FT_PINS   := 'numpy==2.3.5' 'hypothesis==6.155.7'
FT_TESTS  := tests/test_free_threading.py tests/test_runtime.py tests/test_binding.py tests/test_context.py

$(FT_VPY):
	@py="$(or $(PYTHON_FT),$$(bash $(FT_TOOL)))" && [ -x "$$py" ] || { \
	    echo "ERROR: no free-threaded CPython: set PYTHON_FT or provide $(FT_TOOL)" >&2; exit 1; }; \
	"$$py" -c 'import sys; sys.exit(sys._is_gil_enabled())' || { \
	    echo "ERROR: $$py runs with the GIL enabled" >&2; exit 1; }; \
	echo ">> $$py -m venv $(FT_VENV)"; "$$py" -m venv $(FT_VENV)
	$(call pip,$(FT_VENV)) install --upgrade pip
	$(call pip,$(FT_VENV)) install 'scikit-build-core>=0.10' 'numpy==2.3.5' ninja

# The thread tests need neither pandas nor Dask (the test extra's), which have no wheels for
# this interpreter: the module and the test runner alone are installed.
test-ft: deps $(FT_VPY)
	$(call install,. 'pytest>=7' $(FT_PINS),$(FT_VENV))
	@env -u PYTHON_GIL $(FT_VPY) -c 'import sys, _algo, veltra._engine; sys.exit(sys._is_gil_enabled())' || { \
	    echo "ERROR: importing the module enabled the GIL" >&2; exit 1; }
	@rc=0; env -u PYTHON_GIL $(FT_VPY) -m pytest -q $(FT_TESTS) || rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "ERROR: pytest collected no tests" >&2; fi; \
	exit $$rc

# ta-lib is only needed for rows that compare against it; if it cannot be
# installed here, install the other peers and let bench.py skip those rows.
bench: deps venv
	$(call install,.)
	@$(PIP) install -q bottleneck pandas polars ta-lib || { \
	    echo ">> ta-lib failed to install; its rows are skipped" >&2; \
	    $(PIP) install -q bottleneck pandas polars; }
	$(VPY) bench/bench.py

clean:
	rm -rf build $(VENV) $(FT_VENV)
