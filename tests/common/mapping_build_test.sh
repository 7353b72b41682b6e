#!/usr/bin/env bash
# Usage: mapping_build_test.sh SOURCE_DIR CONTENT_TOOL PROJECT_BUILD_DIR
# Builds a small project with orvd_add_module and checks the two encrypted
# mappings, the module placement and install, and that a rebuild does nothing;
# then checks that the project's own mappings decrypt to their XML.
set -euo pipefail
src=$1
tool=$2
project_build=$3
work=$(mktemp -d /tmp/kx_mapping_XXXXXX)
trap 'rm -rf "$work"' EXIT
b="$work/build"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src/tests/common/mapping_build" -B "$b" -G Ninja \
  -DORVD_SOURCE_DIR="$src" -DORVD_CONTENT_TOOL="$tool" \
  -DORVD_MAPPING_TEMPLATE="$src/src/daemon/feature_set_mapping.xml.in" \
  -DKX_INSTALL_BIN_DIR="$b/installation/opt/kx_agent/" \
  -DKX_INSTALL_BASE_DIR="$b/installation/var/opt/kx_agent/" >"$work/configure.log"
cmake --build "$b" >"$work/build.log"

"$tool" dec "$b/mapping/feature_set_mapping.cfg" "$work/installed.xml"
"$tool" dec "$b/mapping/feature_set_mapping.test.cfg" "$work/test.xml"
cmp -s "$work/installed.xml" "$b/mapping/feature_set_mapping.xml" || fail "installed mapping round trip"

installed_probe='<module name="liborvd_installed_probe.so" id="0x7FE000" args="a=1,b=&lt;2&gt;"/>'
am_probe='<module name="liborvd_am_probe.so" id="0x47D000" args="x=1"/>'
test_probe='<module name="liborvd_test_probe.so" id="0x7FD000" args=""/>'
core_double='<module name="liborvd_core_double.so" id="0x119000" args=""/>'
count() { grep -cF -- "$1" "$2" || true; }
# Each variant lists its modules under both platform entries.
[ "$(count "$installed_probe" "$work/installed.xml")" = 2 ] || fail "installed probe in installed mapping"
[ "$(count "$am_probe" "$work/installed.xml")" = 2 ] || fail "AM probe in installed mapping"
[ "$(count "$test_probe" "$work/installed.xml")" = 0 ] || fail "TEST_ONLY module in installed mapping"
[ "$(count "$core_double" "$work/installed.xml")" = 0 ] || fail "TEST_ONLY double in installed mapping"
[ "$(count '<feature name="TEST">' "$work/installed.xml")" = 0 ] || fail "empty TEST feature listed"
[ "$(count '<product platform="1">' "$work/installed.xml")" = 1 ] || fail "platform 1 entry"
for line in "$installed_probe" "$am_probe" "$test_probe" "$core_double"; do
  [ "$(count "$line" "$work/test.xml")" = 2 ] || fail "test mapping lacks $line"
done
grep -A3 -F '<feature name="CORE">' "$work/test.xml" | grep -qF "$core_double" || fail "double not under CORE"

lib="$b/installation/opt/kx_agent/lib"
[ -f "$lib/liborvd_installed_probe.so" ] || fail "module not placed in the installation lib dir"
[ -f "$lib/liborvd_test_probe.so" ] || fail "test module not placed in the installation lib dir"

# An unchanged tree rebuilds nothing.
cmake --build "$b" >"$work/rebuild.log"
grep -q "no work to do" "$work/rebuild.log" || { cat "$work/rebuild.log"; fail "rebuild did work"; }

DESTDIR="$work/dest" cmake --install "$b" >"$work/install.log"
dest="$work/dest$b/installation"
[ -f "$dest/opt/kx_agent/lib/liborvd_installed_probe.so" ] || fail "module not installed"
[ ! -e "$dest/opt/kx_agent/lib/liborvd_test_probe.so" ] || fail "TEST_ONLY module installed"
[ -f "$dest/var/opt/kx_agent/am/feature_set_mapping.cfg" ] || fail "mapping not installed"
[ ! -e "$dest/var/opt/kx_agent/am/feature_set_mapping.test.cfg" ] || fail "test mapping installed"
cmp -s "$dest/var/opt/kx_agent/am/feature_set_mapping.cfg" "$b/mapping/feature_set_mapping.cfg" \
  || fail "installed mapping differs"

# The project's own mappings.
for stem in feature_set_mapping feature_set_mapping.test; do
  "$tool" dec "$project_build/mapping/$stem.cfg" "$work/project.xml"
  cmp -s "$work/project.xml" "$project_build/mapping/$stem.xml" || fail "project $stem round trip"
done
echo "mapping build checks passed"
