#!/usr/bin/env bash
# Installs a built tree the ways a user would and checks what comes out:
#   - cmake --install into a temporary prefix: the tools run, report the
#     project's version, and label the bundled example exactly as the
#     build tree's Maptag does; the installed headers compile by themselves;
#   - a small outside project (consumer/) builds against that prefix with
#     find_package(Maptag) and again with pkg-config, and prints the
#     example map's grid;
#   - cpack -G DEB: the package holds exactly the files the install holds,
#     its fields are filled in, apt would accept it, and unpacked into a
#     throwaway root its tools and library work from there.
# Nothing outside a temporary directory is changed.
#
#   tests/install/check_install.sh [BuildDir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=$(cd "${1:-build}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "check_install: $*" >&2
  exit 1
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
  if [ "$2" != "$3" ]; then
    printf 'check_install: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3" >&2
    exit 1
  fi
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"

# What the build tree's Maptag makes of the bundled example.
"$build/Maptag" examples/fruit.net examples/fruit-map.dat examples/fruit-items.dat \
  "$work/labelled-build.dat"
expected_map="grid: 2 x 3
nearest cell to (0.85, 0.75): 1 2"

# check_root ROOT WHAT: the tools and the library installed under ROOT.
check_root() {
  local root=$1 what=$2 tool name
  [ -x "$root/bin/Maptag" ] || fail "$what: no bin/Maptag"
  for tool in "$root"/bin/*; do
    name=$(basename "$tool")
    [ "$name" = Maptag ] && continue
    expect_equal "$what: $name --version" "$name $version" "$("$tool" --version)"
  done

  local examples=$root/share/doc/maptag/examples
  "$root/bin/Maptag" "$examples/fruit.net" "$examples/fruit-map.dat" \
    "$examples/fruit-items.dat" "$work/labelled.dat"
  cmp "$work/labelled-build.dat" "$work/labelled.dat" ||
    fail "$what: the installed Maptag labels the example differently"

  # find_package, with the installed package found first.
  local consumer=$work/consumer-$what
  cmake -S tests/install/consumer -B "$consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$root" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
  expect_equal "$what: package found" "$root/lib/cmake/Maptag" \
    "$(sed -n 's/^Maptag_DIR:[A-Z]*=//p' "$consumer/CMakeCache.txt")"
  cmake --build "$consumer" >/dev/null
  expect_equal "$what: find_package consumer" "$expected_map" \
    "$("$consumer/show_map" "$examples/fruit.net")"

  # pkg-config, looking only in this root.
  local pc_dir
  pc_dir=$(dirname "$(find "$root" -name maptag.pc)")
  expect_equal "$what: pkg-config version" "$version" \
    "$(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --modversion maptag)"
  # shellcheck disable=SC2046
  c++ -o "$work/show_map_pc" tests/install/consumer/main.cpp \
    $(PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs maptag)
  expect_equal "$what: pkg-config consumer" "$expected_map" \
    "$("$work/show_map_pc" "$examples/fruit.net")"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_root "$work/prefix" install

# The installed headers compile from the install alone: none needs a file
# that was left behind.
(cd "$work/prefix/include/Maptag" && find Working -name '*.h' | sort) |
  sed 's/.*/#include "&"/' >"$work/all_headers.cpp"
[ -s "$work/all_headers.cpp" ] || fail "no headers installed"
c++ -fsyntax-only -I"$work/prefix/include/Maptag" "$work/all_headers.cpp" ||
  fail "the installed headers do not compile on their own"

# The Debian package.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(find "$work/package" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
expect_equal "package files" \
  "$(cd "$work/prefix" && find . -type f | sed 's|^\./|./usr/|' | sort)" \
  "$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ {print $NF}' | sort)"
expect_equal "package name and version" "maptag $version" \
  "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
for field in Maintainer Description Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package has no $field"
done
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' || fail "package does not depend on libstdc++6"
apt-get install --simulate -q "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get would not install the package"; }

dpkg-deb -x "$deb" "$work/root"
check_root "$work/root/usr" package

echo "check_install: install, find_package, pkg-config and package checks passed ($(basename "$deb"))"
