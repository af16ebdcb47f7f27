"""dask.distributed: whether the workers can run a conversion's tasks.

A graph of a conversion holds kvrsig._many.block_input (or block_output),
which a worker imports by name when it unpickles the task. A worker without
the package does not fail the task: it drops the message it cannot read, and
the computation waits for ever. So the workers are asked first.
"""

import sys


class WorkersLackPackageError(RuntimeError):
    """A dask.distributed worker cannot import kvrsig, so it cannot run the
    tasks of a conversion (it could not even read them: a worker that fails
    to unpickle a task's function drops the message, and the computation
    waits for ever)."""


_checked = set()


def check_workers(client=None):
    """Raise WorkersLackPackageError unless every worker of the client (the
    default client when None) imports kvrsig and its compiled parts.
    Returns the workers' addresses."""
    import distributed
    if client is None:
        client = distributed.get_client()
    # exec, not a function of this package: it must reach a worker that
    # lacks the package, and come back with what failed there.
    answers = client.run(exec, "import kvrsig._many, kvrsig._arrays", on_error="return")
    missing = {address: answer for address, answer in answers.items() if isinstance(answer, BaseException)}
    if missing:
        raise WorkersLackPackageError(
            "kvrsig cannot be imported on %d of %d dask workers (%s); install the package on every worker "
            "(with the Python and numpy the workers run) before converting there"
            % (len(missing), len(answers), "; ".join("%s: %s: %s" % (address, type(error).__name__, error)
                                                    for address, error in sorted(missing.items()))))
    return sorted(answers)


def check_default_client():
    """Before a lazy conversion is handed out: where a dask.distributed client
    is the default, its workers are checked once per set of workers."""
    distributed = sys.modules.get("distributed")
    if distributed is None:
        return
    try:
        client = distributed.get_client()
    except ValueError:              # no client: dask's local schedulers
        return
    key = (id(client), frozenset(client.scheduler_info().get("workers", ())))
    if key not in _checked:
        check_workers(client)
        _checked.add(key)
