#!/usr/bin/env bash
# Refuses a C++ source that clang-format (with the root's .clang-format) would change.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
