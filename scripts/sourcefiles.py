"""The tree's source files for the source checks: git's tracked files where the tree is a clone, else every
file under it but the build trees and hidden directories (a tree unpacked from an archive has no .git)."""
import os
import subprocess


def tracked(root, suffixes):
    """Paths relative to root of the files whose names end in one of suffixes (".cpp", ".h", ...)."""
    root = str(root)
    try:
        out = subprocess.run(["git", "ls-files", "--"] + ["*" + s for s in suffixes], cwd=root,
                             capture_output=True, text=True, check=True).stdout
        return out.split()
    except (OSError, subprocess.CalledProcessError):
        found = []
        for d, dirs, files in os.walk(root):
            dirs[:] = sorted(x for x in dirs if not x.startswith(("build", ".")))
            found += [os.path.relpath(os.path.join(d, f), root) for f in sorted(files) if f.endswith(tuple(suffixes))]
        return found
