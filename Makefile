# Build, demo, test and benchmark veltra in a local virtual environment.
#
#   make demo    system deps + .venv + build, then run demo.py
#   make test    system deps + .venv + build with the test extras, then pytest
#   make bench   system deps + .venv + build with the bench extras, then bench/bench.py
#   make clean   remove build/ and .venv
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
PIP     := $(VPY) -m pip --disable-pip-version-check
SUDO    := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: demo test bench clean deps venv

# oneTBB comes from Debian's libtbb-dev; g++ is installed alongside it when missing.
deps:
	@if ! dpkg -s libtbb-dev >/dev/null 2>&1 || ! command -v c++ >/dev/null 2>&1; then \
	    echo ">> installing system packages: libtbb-dev g++"; \
	    $(SUDO) apt-get update && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y libtbb-dev g++; \
	fi

BUILD_TOOLS := 'scikit-build-core>=0.10' 'numpy>=2.0' ninja
# Builds and installs the given requirement into the venv, showing the build's progress lines;
# on a failure the end of the full log is shown and make stops.
define install
	@mkdir -p build; : > build/install.log; \
	$(PIP) install --no-build-isolation -v $(1) > build/install.log 2>&1 & pid=$$!; \
	tail -n +1 -f --pid=$$pid build/install.log | grep --line-buffered -E '^\s*(\*\*\*|\[[0-9]+/[0-9]+\])'; \
	wait $$pid || { echo ">> build failed; the end of build/install.log:" >&2; tail -n 60 build/install.log >&2; exit 1; }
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

# ta-lib is only needed for rows that compare against it; if it cannot be
# installed here, install the other peers and let bench.py skip those rows.
bench: deps venv
	$(call install,.)
	@$(PIP) install -q bottleneck pandas ta-lib || { \
	    echo ">> ta-lib failed to install; its rows are skipped" >&2; \
	    $(PIP) install -q bottleneck pandas; }
	$(VPY) bench/bench.py

clean:
	rm -rf build $(VENV)
