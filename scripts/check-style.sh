#!/usr/bin/env bash
# The style check of the test command (scripts/test.sh runs it after the dev build):
#   1. every tracked C and C++ file is formatted as .clang-format says (clang-format-14);
#   2. the production sources (common/, driver/, panel/, platform/, probe/, tools/; not the tests,
#      their support in tests/ or the fuzzers) pass the checks of .clang-tidy (clang-tidy-14), read
#      from the compile commands of BUILD_DIR (default build/);
#   3. two house rules no compiler sees: a descriptor is closed only by kv::UniqueFd (no bare
#      ::close( outside common/unique_fd.h), and the control panel reaches the Korvalen key's
#      values only through the settings schema (no by-name registry call outside panel/settings/
#      but for the foreign keys' values "Arrow" and "PortSearchOrder"), nor does any other
#      program (no store call on the Korvalen key outside the accessors' adapters).
# The versions are pinned (scripts/install-deps.sh installs them): another clang-format version
# formats some constructs differently. One line per finding, naming the file; exit status 1 on
# any. Takes about 2 minutes on 2 cores, almost all of it clang-tidy parsing the Qt headers.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
jobs="$(nproc)"
failures=0

# 1. Formatting.
format_findings="$(git ls-files -z -- '*.cpp' '*.h' '*.c' | xargs -0 -r -n 8 -P "$jobs" sh -c '
  for f in "$@"; do
    clang-format-14 --dry-run -Werror "$f" >/dev/null 2>&1 ||
      echo "check-style: $f: not formatted as .clang-format says (clang-format-14 -i $f)"
  done' sh)"
if [ -n "$format_findings" ]; then
  echo "$format_findings"
  failures=$((failures + $(echo "$format_findings" | wc -l)))
fi

# 2. clang-tidy over the production sources.
if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-style: $build_dir/compile_commands.json: missing (configure the build first)" >&2
  exit 1
fi
mapfile -t sources < <(python3 - "$build_dir/compile_commands.json" "$PWD" <<'EOF'
import json, os, re, sys
root = sys.argv[2]
production = re.compile(r"^(common|driver|panel|platform|probe|tools)/")
not_production = re.compile(r"(^|/)(tests|fuzz)/")
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if production.search(path) and not not_production.search(path) and path not in seen:
        seen.add(path)
        print(path)
EOF
)
if [ ${#sources[@]} -eq 0 ]; then
  echo "check-style: $build_dir/compile_commands.json: no production sources in it" >&2
  exit 1
fi
tidy_log="$(mktemp)"
trap 'rm -f "$tidy_log"' EXIT
tidy_status=0
if command -v run-clang-tidy-14 >/dev/null; then
  patterns=()
  for f in "${sources[@]}"; do patterns+=("$PWD/${f//./\\.}\$"); done
  run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build_dir" -quiet -j "$jobs" "${patterns[@]}" \
    >"$tidy_log" 2>&1 || tidy_status=$?
else
  for f in "${sources[@]}"; do
    clang-tidy-14 -p "$build_dir" --quiet "$f" >>"$tidy_log" 2>&1 || tidy_status=$?
  done
fi
# A finding in a header shows once per source that includes it: each is said once.
tidy_findings="$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): ' |
  sed "s|^$PWD/||" | sort -u | sed 's/^/check-style: /' || true)"
if [ -n "$tidy_findings" ]; then
  echo "$tidy_findings"
  failures=$((failures + $(echo "$tidy_findings" | wc -l)))
elif [ "$tidy_status" -ne 0 ]; then
  cat "$tidy_log"
  echo "check-style: clang-tidy-14 failed (exit status $tidy_status; its output is above)"
  failures=$((failures + 1))
fi

# 3. House rules.
house_findings="$(
  git grep -n -E '(^|[^A-Za-z_])::close\(' -- common driver panel platform probe tools \
    ':!*/tests/*' ':!*/fuzz/*' ':!common/unique_fd.h' |
    sed 's/^/check-style: bare ::close( (hold the descriptor in kv::UniqueFd): /'
  git grep -n -E '\.(Read(String|Integer|Bool|BytePair)|Write(String|Integer|Bool|BytePair)|ValueExists|DeleteValue)\(' \
    -- panel ':!panel/settings/*' ':!*/tests/*' | grep -v -E '\((reg::)?k(Arrow|PortSearchOrder)\b' |
    sed 's/^/check-style: the Korvalen key by name (use common\/settings.h): /'
  git grep -n -E '(query|set|deleteValue)\([^;]*kKorvalenKey' -- common panel platform tools \
    ':!*/tests/*' ':!*/fuzz/*' ':!platform/testsupport/*' ':!tools/e2e/*' ':!panel/settings/*' \
    ':!platform/registry/korvalen_key.h' |
    sed 's/^/check-style: a Korvalen value from the store by hand (use common\/settings.h): /'
)" || true
if [ -n "$house_findings" ]; then
  echo "$house_findings"
  failures=$((failures + $(echo "$house_findings" | wc -l)))
fi

if [ "$failures" -ne 0 ]; then
  echo "check-style: $failures finding(s)" >&2
  exit 1
fi
echo "check-style: ${#sources[@]} production sources and every tracked C/C++ file pass"
