#!/usr/bin/env bash
# The README's integration reference is what integration_reference writes from the code: an
# export, a code or a text changed in the code and not in the README (or the other way) fails.
# Usage: integration_reference_test.sh <integration_reference program> <source folder>
set -euo pipefail
readme="$2/README.md"
diff <(sed -n '/^<!-- integration reference: /,/^<!-- end of the integration reference -->$/p' "$readme") \
  <("$1" "$2") || {
  echo "the README's integration reference differs from the code's (< README, > code);" \
    "write it again with: $1 $2" >&2
  exit 1
}
echo "the README's integration reference matches the code"
