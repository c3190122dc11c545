#!/bin/bash
# Builds both trees, then runs every test (unit and end-to-end) in one CTest
# run. The exit status is CTest's: non-zero when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh
ctest --test-dir build/host -j"$(nproc)" --output-on-failure
