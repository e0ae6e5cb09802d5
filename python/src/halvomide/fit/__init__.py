"""halvomide.fit: fitting a tuning document to labelled clips.

Everything that touches frames runs in the native replay tool
(`halvomide-replay fit-serve`, one process per slice of the corpus); this
package drives it. Shard is one such process."""


class FitError(RuntimeError):
    """A fit-serve process that died, or a request it answered with an error."""


from ._native import Shard, find_tool  # noqa: E402  (FitError first: _native raises it)

__all__ = ["FitError", "Shard", "find_tool"]
