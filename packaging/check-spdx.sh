#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of ours names its licence in its first two lines, as a comment ending in
# "SPDX-License-Identifier: MIT" (line 2 leaves line 1 to a "#!" line or a Python coding line).
# Source files are the C++ (.cpp, .h), Python, shell and CMake files, Makefiles, and any other file
# starting with "#!". A file under another licence would need its own paragraph in
# packaging/copyright.in and a way past this check; there is none today.
#
#   packaging/check-spdx.sh SOURCE_DIR
#
# In a Git checkout the files are those Git tracks plus new ones it does not ignore, so a file is
# checked before its first commit; elsewhere (an unpacked source tarball) every file outside .git
# and the build trees.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 SOURCE_DIR" >&2
    exit 2
fi
cd "$1"

list_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard
    else
        find . \( -path ./.git -o -path './build*' -o -name __pycache__ \) -prune -o -type f -print \
            | sed 's|^\./||'
    fi
}

checked=0
missing=0
list=$(mktemp)
trap 'rm -f "$list"' EXIT
list_files | sort -u >"$list"
while IFS= read -r f; do
    [ -f "$f" ] || continue                   # tracked, but deleted in the work tree
    case $f in
        *.cpp | *.h | *.py | *.sh | *.cmake | CMakeLists.txt | */CMakeLists.txt | Makefile | */Makefile) ;;
        *) [ "$(head -c 2 "$f")" = '#!' ] || continue ;;
    esac
    checked=$((checked + 1))
    if ! head -n 2 "$f" | grep -Eq 'SPDX-License-Identifier: MIT[[:space:]]*$'; then
        echo "no SPDX-License-Identifier: MIT line at the top of $f" >&2
        missing=$((missing + 1))
    fi
done <"$list"

if [ "$checked" -eq 0 ]; then
    echo "no source files found under $(pwd)" >&2
    exit 1
fi
if [ "$missing" -ne 0 ]; then
    echo "$missing of $checked source files lack the line; add \"// SPDX-License-Identifier: MIT\"" \
         "(C++) or \"# SPDX-License-Identifier: MIT\" as line 1, or line 2 after a #! line" >&2
    exit 1
fi
echo "all $checked source files carry SPDX-License-Identifier: MIT"
