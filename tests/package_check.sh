#!/usr/bin/env bash
# Builds the Debian package from the build tree, unpacks it and checks what it holds. Slow (it packs and
# strips both programs), so it runs only with QV_PACKAGE=1 and reports itself skipped (77) otherwise;
# scripts/package adds lintian and the desktop and AppStream validators.
# Usage: package_check.sh CPACK BUILD_DIR WORK_DIR VERSION UI(ON|OFF) UNITS_DIR
set -euo pipefail
cpack=$1 build=$2 work=$(realpath -m "$3") version=$4 ui=$5 units=$6

if [ "${QV_PACKAGE:-}" != 1 ]; then
  echo "QV_PACKAGE is not 1: the package is not built"
  exit 77
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/home"
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/quorvane_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $deb; cpack built: $(ls "$work/out")"

# The dependencies come from the binaries (dpkg-shlibdeps), not from a hand-kept list.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libc6* ]] || fail "Depends lacks libc6"
[[ $depends == *libcurl* ]] || fail "Depends lacks libcurl"
if [ "$ui" = ON ]; then [[ $depends == *libqt6widgets6* ]] || fail "Depends lacks Qt 6 Widgets"; fi

root="$work/root"
dpkg -x "$deb" "$root"

expected=(
  usr/bin/quorvane-monitor
  usr/share/doc/quorvane/changelog.gz
  usr/share/doc/quorvane/copyright
  usr/share/man/man1/quorvane-monitor.1.gz
)
if [ "$ui" = ON ]; then
  expected+=(
    usr/bin/quorvane
    usr/share/applications/app.quorvane.Quorvane.desktop
    usr/share/icons/hicolor/128x128/apps/quorvane.png
    usr/share/icons/hicolor/256x256/apps/quorvane.png
    usr/share/icons/hicolor/48x48/apps/quorvane.png
    usr/share/icons/hicolor/scalable/apps/quorvane.svg
    usr/share/man/man1/quorvane.1.gz
    usr/share/metainfo/app.quorvane.Quorvane.metainfo.xml
  )
fi
# Every unit of packaging/systemd is installed: the system one (User=%i) as a template, the others as user
# units without a "-user" suffix.
for unit in "$units"/*.service "$units"/*.timer; do
  [ -e "$unit" ] || continue
  name=$(basename "$unit")
  if grep -q '^User=%i' "$unit"; then
    expected+=("usr/lib/systemd/system/${name%.service}@.service")
  else
    expected+=("usr/lib/systemd/user/${name/-user./.}")
  fi
done
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
diff <(echo "$wanted") <(echo "$actual") || fail "the package's files differ from the list (< wanted, > packed)"

# Programs 0755, everything else 0644, directories 0755.
odd=$(cd "$root" && find . \( -type d ! -perm 755 \) -o \( -type f -path './usr/bin/*' ! -perm 755 \) \
  -o \( -type f ! -path './usr/bin/*' ! -perm 644 \))
[ -z "$odd" ] || fail "unusual permissions: $odd"

# The packaged units start the packaged programs.
while IFS= read -r line; do
  [[ $line == *ExecStart=/usr/bin/quorvane* ]] || fail "unit not pointing at /usr/bin: $line"
done < <(grep -rh '^ExecStart=' "$root/usr/lib/systemd")
grep -rq '^ExecStart=' "$root/usr/lib/systemd" || fail "no ExecStart in the packaged units"
# and stay valid units: systemd-analyze verify, where installed, with the unpacked programs and manual pages.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  for unit in "$root"/usr/lib/systemd/*/*; do
    name=$(basename "$unit")
    name=${name/@./@root.}
    sed "s|=/usr/bin/|=$root/usr/bin/|; s|%i|root|g" "$unit" >"$work/units/$name"
  done
  for unit in "$work"/units/*; do
    ours=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$unit" 2>&1 | grep -F "$(basename "$unit")" || true)
    [ -z "$ours" ] || fail "$ours"
  done
fi

# The newest changelog entry and AppStream release name the packaged version.
top=$(zcat "$root/usr/share/doc/quorvane/changelog.gz" | head -n 1)
[[ $top == "quorvane ($version) "* ]] || fail "changelog's newest entry is not $version: $top"
if [ "$ui" = ON ]; then
  release=$(grep -m 1 -o '<release version="[^"]*"' "$root/usr/share/metainfo/app.quorvane.Quorvane.metainfo.xml")
  [ "$release" = "<release version=\"$version\"" ] || fail "metainfo's newest release is not $version: $release"
fi

# The unpacked monitor runs (its libraries are the system's), touching nothing outside the work directory.
help=$(HOME="$work/home" QV_BASE="$work/home/data" "$root/usr/bin/quorvane-monitor" --help) ||
  fail "quorvane-monitor --help failed"
[[ $help == "Usage: quorvane-monitor"* ]] || fail "unexpected --help output: $help"
echo "package_check: $deb holds ${#expected[@]} files as expected"
