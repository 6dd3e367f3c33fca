"""Dask inputs: a lazy result whose every block is one in-memory call of the same function.

Loaded only when an argument is a Dask collection, so `import veltra` never imports Dask.
A block must hold whole series for a time-series function (the time axis in one chunk) and
whole cross-sections for a cross-sectional one (every other axis in one chunk); the inputs
are rechunked to that first. The function's options are arguments of every block's task, so
they travel with the graph to any worker; nothing goes through a process-wide context.
"""

import functools

import numpy as np

from ._table import CROSS_SECTION


def is_dask(obj):
    return hasattr(type(obj), "__dask_graph__")


def _is_frame(obj):
    return type(obj).__module__.startswith("dask.dataframe") and hasattr(obj, "divisions")


def _block(name, scalars, axis, options, *blocks):
    """One block: the in-memory function on NumPy blocks (importable by any worker)."""
    import veltra

    return getattr(veltra, name)(*blocks, *scalars, axis=axis, **options)


def run(row, arrays, scalars, axis, out, options):
    import dask.array as da

    from ._wrap import _BOOL, _F64, _float_dtype, broadcast_shape, check_dtype

    fname = row.name
    if out is not None:
        raise TypeError(f"{fname}(): out= cannot be used with Dask inputs; the result is lazy")
    names = [n for n, _ in row.arrays]
    frame = None  # (kind, index, columns or name, row chunks) of the first Dask DataFrame/Series
    values = []
    for pname, obj in zip(names, arrays):
        if _is_frame(obj):
            a = obj.to_dask_array(lengths=True)  # one pass over the partitions for their lengths
            if frame is None:
                kind = "frame" if a.ndim == 2 else "series"
                frame = (kind, obj.index, obj.columns if kind == "frame" else obj.name, a.chunks[0])
        elif is_dask(obj):
            a = obj
        else:
            pandas_values = getattr(obj, "to_numpy", None)
            a = da.asarray(pandas_values() if pandas_values is not None else np.asarray(obj))
        values.append(a)
    for (pname, kind), a in zip(row.arrays, values):
        check_dtype(a, pname, fname, kind)  # now, not when the graph runs

    shape = broadcast_shape(values, names, fname)
    ndim = len(shape)
    if axis is None:
        axis = 0 if frame is not None else -1
    if not -ndim <= axis < ndim:
        raise ValueError(f"{fname}(): axis {axis} is out of range for an input of shape {shape}")
    axis %= ndim

    if row.kind == CROSS_SECTION:  # whole cross-sections: every axis but time in one chunk
        whole = {i: -1 for i in range(ndim) if i != axis or ndim == 1}
    else:  # whole series: the time axis in one chunk
        whole = {axis: -1}
    blocks = []
    for a in values:
        if a.shape != shape:
            a = da.broadcast_to(a, shape)
        # every input in the first one's blocks, so that block k of each holds the same series
        blocks.append(a.rechunk(whole if not blocks else blocks[0].chunks))

    dtype = _BOOL if row.result == "B" else _float_dtype(row, values, None)
    if dtype != _BOOL and dtype != _F64 and row.float64_only:
        dtype = _F64
    task = functools.partial(_block, row.name, tuple(scalars), axis, options)
    result = da.map_blocks(
        task, *blocks, dtype=dtype, meta=np.empty((0,) * ndim, dtype), name=f"veltra-{row.name}"
    )

    if frame is None:
        return result
    import dask.dataframe as dd

    kind, index, columns, row_chunks = frame
    if ndim != (2 if kind == "frame" else 1):
        return result
    result = result.rechunk({0: row_chunks} | ({1: -1} if kind == "frame" else {}))
    return dd.from_dask_array(result, columns=columns, index=index)
