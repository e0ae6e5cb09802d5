"""The closing of an object that holds a resource: close() at the end of a
with block and when the object is collected."""


def take(obj, name):
    """obj.name, now cleared so that a second close() finds nothing to
    close; None when it was never set (a constructor that failed early)."""
    value = getattr(obj, name, None)
    setattr(obj, name, None)
    return value


class Closing:
    """A base for classes with an idempotent close()."""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # at interpreter exit the modules may be gone
            pass
