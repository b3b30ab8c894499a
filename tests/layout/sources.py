"""The C++ sources of the tree that the layout and format tests read."""
import os

ROOTS = ("base", "platform", "host", "src", "tools", "bench", "tests")
EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp")
# Inputs of tests, not sources of the tree.
SKIPPED = ("node_modules", "fixtures")


def sources(top):
    """Every C++ source below the roots, as a path from `top` with forward slashes, in order."""
    for root in ROOTS:
        for directory, subdirs, files in os.walk(os.path.join(top, root)):
            subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED)
            for name in sorted(files):
                if name.endswith(EXTENSIONS):
                    yield os.path.relpath(os.path.join(directory, name), top).replace(os.sep, "/")
