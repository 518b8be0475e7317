#!/usr/bin/env bash
# Benchmarks of the pages' logic (Vitest bench, Node): the segmenter's cost per second of audio
# and the page's share of a segment's way to its transcript line.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here/ui"
npx vitest bench --run audio/ "$@"
