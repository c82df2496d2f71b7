"""Context-manager behaviour shared by the tables and builders."""


class ClosesOnExit:
    """A table: `with` closes it, and so does garbage collection. The class
    provides close(), safe to call more than once."""

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> bool:
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass


class BuildsOnExit:
    """A builder: `with` builds it on a normal exit and discards it when the
    block raises; garbage collection discards an unbuilt one. The class
    provides build(), discard() (safe to call more than once) and the
    property closed."""

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb) -> bool:
        if exc_type is None:
            if not self.closed:
                self.build()
        else:
            self.discard()
        return False

    def __del__(self):
        try:
            self.discard()
        except Exception:
            pass
