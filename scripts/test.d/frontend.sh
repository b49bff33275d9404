#!/usr/bin/env bash
# The page's unit tests (Vitest), then its browser tests in Chromium against pluvara-serve
# from the given build directory, when that build has it.
set -euo pipefail
build="${1:?usage: frontend.sh <cmake build dir>}"
build="$(cd "$build" && pwd)"
cd "$(dirname "$0")/../.."

(cd frontend && npm test)

serve="$build/serve/pluvara-serve"
if [ ! -x "$serve" ]; then
  echo "frontend e2e: SKIPPED, $serve was not built"
  exit 0
fi
PLUVARA_SERVE="$serve" PLUVARA_FAKE_BROWSER="$build/tests/browser/fake_browser" \
  node --test --test-concurrency=1 tests/e2e/page.test.mjs tests/e2e/many.test.mjs \
  tests/e2e/api.test.mjs
