#!/usr/bin/env python3
"""Fails naming every C++ source of the tree that clang-format would change.

Usage: check_format.py CLANG_FORMAT SOURCE_DIR. Runs one clang-format over every file with
--dry-run --Werror against the tree's .clang-format, and prints each file it would change.
"""
import os
import re
import subprocess
import sys

from sources import sources


def main():
    clang_format, top = sys.argv[1], sys.argv[2]
    files = list(sources(top))
    run = subprocess.run([clang_format, "--style=file", "--dry-run", "--Werror", *files], cwd=top,
                         capture_output=True, text=True)
    changed = sorted({m.group(1) for m in re.finditer(r"^(\S+?):\d+:\d+: (?:error|warning):",
                                                      run.stderr, re.MULTILINE)})
    if run.returncode != 0 and not changed:
        sys.stderr.write(run.stderr)
        print(f"{clang_format} failed ({run.returncode})")
        return 1
    for path in changed:
        print(f"{path}: not formatted (run {os.path.basename(clang_format)} -i on it)")
    if changed:
        print(f"{len(changed)} of {len(files)} C++ files are not formatted")
        return 1
    print(f"{len(files)} C++ files are formatted")
    return 0


if __name__ == "__main__":
    sys.exit(main())
