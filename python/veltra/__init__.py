"""veltra: fast, exact technical-analysis and factor indicators over NumPy and pandas panels."""

from . import _engine  # noqa: F401
