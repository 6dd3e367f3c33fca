# Build, demo, test and benchmark veltra in a local virtual environment.
#
#   make demo    system deps + .venv + build, then run demo.py
#   make test    system deps + .venv + build with the test extras, then pytest
#   make bench   system deps + .venv + build with the bench extras, then bench/bench.py
#   make clean   remove build/ and .venv
#
# Every install step re-runs `pip install .`, so a source change is rebuilt
# (incrementally, in build/) on the next `make demo` / `make test` / `make bench`.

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

$(VPY):
	$(PYTHON) -m venv $(VENV)
	$(PIP) install --upgrade pip

venv: $(VPY)

demo: deps venv
	$(PIP) install .
	$(VPY) demo.py

test: deps venv
	$(PIP) install '.[test]'
	@rc=0; $(VPY) -m pytest -q tests || rc=$$?; \
	if [ $$rc -eq 5 ]; then echo "ERROR: pytest collected no tests" >&2; fi; \
	exit $$rc

# ta-lib is only needed for rows that compare against it; if it cannot be
# installed here, install the other peers and let bench.py skip those rows.
bench: deps venv
	@$(PIP) install '.[bench]' || { \
	    echo ">> '.[bench]' failed to install; retrying without ta-lib" >&2; \
	    $(PIP) install . bottleneck pandas; }
	$(VPY) bench/bench.py

clean:
	rm -rf build $(VENV)
