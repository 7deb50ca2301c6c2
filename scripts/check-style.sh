#!/bin/sh
# Checks our C++ sources against .clang-format and .clang-tidy; changes nothing.
#
# Usage: scripts/check-style.sh [--format-only | --tidy-only] [-p BUILD_DIR]
#
# The files are the repository's own C++ sources (tracked, or new and not ignored), so
# nothing under build/ or in any other build tree, and nothing generated. clang-tidy
# needs the compile commands of a configured tree: BUILD_DIR/compile_commands.json for
# the Linux sources and, when the tree cross-builds Quenlow.exe,
# BUILD_DIR/windows/compile_commands.json for the Windows ones. Without -p it uses
# build/linux when that is configured, and otherwise configures (does not build)
# build/style and build/style/windows.
#
# Exit status: 0 when both checks pass, 1 when either finds something, 2 on misuse.
set -eu
cd "$(dirname "$0")/.."

run_format=1
run_tidy=1
build_dir=""
while [ $# -gt 0 ]; do
  case $1 in
    --format-only) run_tidy=0 ;;
    --tidy-only) run_format=0 ;;
    -p) [ $# -ge 2 ] || { echo "$0: -p needs a directory" >&2; exit 2; }; build_dir=$2; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "$0: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done

# The tools of Debian 12; the options in .clang-format are tuned on clang-format 14.
pick() {
  for tool in "$@"; do
    if command -v "$tool" >/dev/null 2>&1; then echo "$tool"; return; fi
  done
  echo "$0: none of $* is installed (scripts/install-deps.sh installs them)" >&2
  exit 2
}

# A build tree outside build/ (one that .gitignore does not cover) holds generated
# sources, such as the embedded picture: any folder with a CMakeCache.txt is left out.
in_build_tree() {
  dir=$(dirname "$1")
  while [ "$dir" != "." ] && [ "$dir" != "/" ]; do
    [ -f "$dir/CMakeCache.txt" ] && return 0
    dir=$(dirname "$dir")
  done
  return 1
}
sources=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' '*.h' '*.cc' |
          while read -r f; do [ -f "$f" ] && ! in_build_tree "$f" && echo "$f"; done)
[ -n "$sources" ] || { echo "$0: no C++ sources found" >&2; exit 2; }

status=0

if [ $run_format = 1 ]; then
  clang_format=$(pick clang-format-14 clang-format)
  echo "== $clang_format --dry-run -Werror ($(echo "$sources" | wc -l) files)"
  # shellcheck disable=SC2086
  if ! $clang_format --dry-run -Werror $sources; then
    echo "clang-format: the files above differ from .clang-format"
    status=1
  fi
fi

if [ $run_tidy = 1 ]; then
  clang_tidy=$(pick clang-tidy-14 clang-tidy)
  python=$(pick python3)
  if [ -z "$build_dir" ]; then
    if [ -f build/linux/compile_commands.json ]; then
      build_dir=build/linux
    else
      build_dir=build/style
      echo "== configuring $build_dir for its compile commands"
      mkdir -p "$build_dir"
      cmake -S . -B "$build_dir" >"$build_dir/configure.log" 2>&1 ||
        { cat "$build_dir/configure.log"; exit 1; }
      # The cross-build's tree, where the Linux tree's own build would make it.
      if command -v i686-w64-mingw32-g++-win32 >/dev/null 2>&1 || command -v i686-w64-mingw32-g++ >/dev/null 2>&1; then
        cmake -S . -B "$build_dir/windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
          -DCMAKE_BUILD_TYPE=Release -DQUENLOW_TESTS=OFF >"$build_dir/windows-configure.log" 2>&1 ||
          { cat "$build_dir/windows-configure.log"; exit 1; }
      fi
    fi
  fi
  [ -f "$build_dir/compile_commands.json" ] ||
    { echo "$0: $build_dir/compile_commands.json is missing: configure $build_dir first" >&2; exit 2; }

  # One line per translation unit: the compile database's folder, then the source file,
  # then any arguments clang needs beyond the compile command. Also names the sources
  # that no compile database covers.
  list_units=$(cat <<'EOF'
import json, os, re, subprocess, sys

root, build = os.path.realpath(sys.argv[1]), sys.argv[2]
ours = {os.path.realpath(line) for line in sys.stdin.read().split()}
covered = set()

def cross_arguments(compiler):
    # clang does not find the C++ headers of Debian's MinGW-w64 GCC on its own, so it is
    # handed that GCC's search list, and its target; but not GCC's own internal headers
    # (intrinsics and the like), where clang must use its own.
    probe = subprocess.run([compiler, "-E", "-x", "c++", "-v", os.devnull], capture_output=True, text=True)
    text = probe.stderr
    start, end = text.find("#include <...> search starts here:"), text.find("End of search list.")
    dirs = [d.strip() for d in text[start:end].splitlines()[1:]] if start >= 0 else []
    dirs = [d for d in dirs if "/c++" in d or not re.search(r"/lib/gcc/[^/]+/[^/]+/include(-fixed)?$", d)]
    target = re.search(r"^Target: (\S+)", text, re.M)
    args = ["--target=" + target.group(1)] if target else []
    return args + ["-isystem" + d for d in dirs]

for db_dir in (build, os.path.join(build, "windows")):
    db = os.path.join(db_dir, "compile_commands.json")
    if not os.path.exists(db):
        continue
    extra = None
    for entry in json.load(open(db)):
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if path not in ours or path in covered:
            continue
        if extra is None:
            compiler = (entry.get("arguments") or entry["command"].split())[0]
            extra = cross_arguments(compiler) if "mingw" in os.path.basename(compiler) else []
        covered.add(path)
        print(db_dir, os.path.relpath(path, root), *("--extra-arg=" + a for a in extra))

units = {p for p in ours if p.endswith((".cpp", ".cc"))}
for path in sorted(units - covered):
    print("not checked by clang-tidy, in no compile database:", os.path.relpath(path, root), file=sys.stderr)
EOF
)
  jobs=$(mktemp)
  trap 'rm -f "$jobs"' EXIT
  echo "$sources" | "$python" -c "$list_units" "$PWD" "$build_dir" >"$jobs"
  count=$(wc -l <"$jobs")
  [ "$count" -gt 0 ] || { echo "$0: no translation unit of ours in $build_dir's compile commands" >&2; exit 1; }
  echo "== $clang_tidy over $count translation units (compile commands in $build_dir)"
  jobs_n=$(nproc 2>/dev/null || echo 2)
  # xargs reports 123 when any clang-tidy failed; every warning counts as a failure.
  if ! xargs -P "$jobs_n" -L 1 sh -c \
      'db=$1; file=$2; shift 2; exec "$0" --quiet --warnings-as-errors="*" -p "$db" "$@" "$file"' \
      "$clang_tidy" <"$jobs"; then
    echo "clang-tidy: the warnings above are errors"
    status=1
  fi
fi

[ $status = 0 ] && echo "style: clean"
exit $status
