#!/usr/bin/env bash
# Fails when a C or C++ file of the tree is not formatted by the tree's .clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.h' '*.cpp' '*.c' | xargs -0 -r clang-format-14 --dry-run --Werror --style=file
