#!/usr/bin/env bash
# The packages as a user gets them: unpacked into a scratch root (dpkg-deb -x), with no path of
# the source or build folder left in any file and only RUNPATHs relative to the file; the tools,
# the whole demo and a Host built outside the tree (pkg-config, then find_package) run from
# there; the seal server's unit passes systemd-analyze verify where systemd is installed.
#   tests/install/check.sh PACKAGE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
packages=$(cd "${1:?folder of the .deb files}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
fail() { echo "install check FAILED: $*" >&2; exit 1; }

shopt -s nullglob
debs=("$packages"/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected three packages in $packages, found ${#debs[@]}"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$root"
    echo "  unpacked $(basename "$deb")"
done
usr=$root/usr
host_lib=$(find "$usr/lib" -name libkPlatformMain.so)
[ -n "$host_lib" ] || fail "no Host library in the packages"
host_dir=$(dirname "$host_lib")
[ -f "$host_dir/libkSoftToken.so" ] || fail "the software token is not beside the Host library"
[ -f "$host_dir/plugins/libkSealSignPlugin.so" ] || fail "the plug-in is not in the plugins folder"
for page in kseal ksealserver; do
    [ -f "$usr/share/man/man1/$page.1.gz" ] || fail "no manual page $page(1)"
done

# Nothing may point back into the tree the packages were made from (it is gone on a user's machine).
if leaks=$(grep -rlF --binary-files=text "$source_dir" "$root"); then
    fail "files naming the source or build folder: $leaks"
fi
while IFS= read -r file; do
    if file -b "$file" | grep -q '^ELF'; then
        paths=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
        for p in ${paths//:/ }; do
            case $p in '$ORIGIN' | '$ORIGIN/'*) ;; *) fail "$file: search path $p is not relative" ;; esac
        done
    fi
done < <(find "$root" -type f)
echo "  no path of the tree; every RUNPATH relative"

# The installed tools, with folders of their own in the scratch space.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
kseal=$usr/bin/kseal
"$kseal" --version
"$usr/bin/ksealserver" --version
methods=$("$kseal" methods | wc -l)
[ "$methods" -ge 44 ] || fail "kseal methods listed $methods methods"
path=$("$kseal" config path 2>"$work/rule")
[ "$path" = "$XDG_CONFIG_HOME/kseal/cfgs/QuireMainCfg.dll" ] || fail "an installed kseal's configuration is $path"
grep -q installed "$work/rule" || fail "kseal config path does not name the installed rule: $(cat "$work/rule")"
"$kseal" config init >/dev/null
"$kseal" config set SoftTokenDir "$work/tokens" >/dev/null
"$kseal" token list >/dev/null
echo "  kseal methods ($methods), config path ($path), token list"

"$source_dir/tools/demo.sh" "$usr/bin" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the demo"; }
tail -n 1 "$work/demo.out" | sed 's/^/  /'

# A Host outside the tree, built against the unpacked kit: first with pkg-config alone.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/example.key" -subj "/CN=Host Example" -days 1 \
    -outform DER -out "$work/example.der" 2>/dev/null
base64 -w0 "$work/example.der" >"$work/example.b64"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$usr/lib" -name kseal.pc)")
kit() { pkg-config "$@" kseal; }
plugin_dir=$(kit --variable=plugindir)
# shellcheck disable=SC2046
# -fPIC: Qt's headers ask for position-independent code.
g++ -std=c++17 -fPIC -o "$work/host-example" "$here/host-example/host.cpp" -DKSEAL_PLUGIN_DIR="\"$plugin_dir\"" \
    $(kit --cflags --libs) -ldl
run_example() {
    "$1" "$work/example.b64" >"$work/example.out" 2>&1 || { cat "$work/example.out"; fail "$2: the Host example"; }
    sed "s/^/  $2: /" "$work/example.out"
}
run_example "$work/host-example" pkg-config
cmake -S "$here/host-example" -B "$work/cmake-example" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake-example" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package(kseal)"; }
run_example "$work/cmake-example/host-example" find_package

unit=$root/usr/lib/systemd/system/ksealserver.service
[ -f "$unit" ] || fail "no ksealserver.service"
if command -v systemd-analyze >/dev/null; then
    # The unit as packaged, its program taken from the scratch root; any complaint fails (an
    # unknown key is only a warning to systemd). Manual pages are checked by the packages' list.
    mkdir -p "$work/unit"
    sed "s|/usr/bin/ksealserver|$usr/bin/ksealserver|g" "$unit" >"$work/unit/ksealserver.service"
    if ! complaints=$(systemd-analyze verify --man=no "$work/unit/ksealserver.service" 2>&1) || [ -n "$complaints" ]; then
        fail "systemd-analyze verify ksealserver.service: $complaints"
    fi
    echo "  systemd-analyze verify: ksealserver.service passes"
else
    echo "  systemd-analyze is not installed: the unit file was not verified"
fi
echo "install check passed"
