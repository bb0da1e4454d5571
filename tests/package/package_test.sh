#!/usr/bin/env bash
# package_test.sh BUILD_DIR DEMO_PHOTO FACES
# An installed Tamblet runs on its own: `make install` into a temporary DESTDIR and the Debian
# package unpacked with dpkg-deb each run tamblet-cli analyze on a demo photo (and the same
# photo saved as PNG, WebP, HEIC and TIFF by ImageMagick) with the build tree out of reach, and
# must find its faces in each. Also checks the package's name, its computed
# dependencies and contents, the run paths, the menu entry, the AppStream data and lintian.
set -euo pipefail
build=$(cd "${1:?usage: package_test.sh BUILD_DIR DEMO_PHOTO}" && pwd)
photo=${2:?usage: package_test.sh BUILD_DIR DEMO_PHOTO FACES}
want_faces=${3:?usage: package_test.sh BUILD_DIR DEMO_PHOTO FACES}
[[ -f "$photo" ]] || { echo "SKIP: demo photo $photo missing (run scripts/fetch-models.sh)"; exit 77; }
tmp=$(mktemp -d)
away=""
cleanup() {
  [[ -n "$away" && -d "$away" && ! -e "$build" ]] && mv "$away" "$build"
  rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
fail() { echo "FAIL: $*" >&2; exit 1; }
cp "$photo" "$tmp/photo.jpg"
# The further formats, written by another program than ours (ImageMagick).
photos=("$tmp/photo.jpg")
for ext in png webp heic tif; do
  convert "$tmp/photo.jpg" -quality 95 "$tmp/photo.$ext" && photos+=("$tmp/photo.$ext")
done

# Runs tamblet-cli of an installed tree with the build tree hidden: in a mount namespace of its
# own where an empty folder covers it, or, where namespaces are not allowed, by moving the tree
# aside for the run (the test runs alone).
run_without_build() {
  local cli=$1
  if unshare -rm true 2>/dev/null; then
    unshare -rm sh -c 'mount -t tmpfs none "$1" && shift && exec "$@"' sh "$build" \
      timeout 300 "$cli" analyze -q "${photos[@]}"
  else
    away="$build.away.$$"
    mv "$build" "$away"
    local rc=0
    timeout 300 "$cli" analyze -q "${photos[@]}" || rc=$?
    mv "$away" "$build"
    away=""
    return $rc
  fi
}

# As many faces as the build tree finds on the photo, in each of its formats.
check_analysis() {
  local out=$1 line faces
  [[ $(grep -c . <<<"$out") -eq ${#photos[@]} ]] || fail "$2: one line per picture expected: $out"
  while read -r line; do
    faces=$(grep -o '"rect"' <<<"$line" | wc -l)
    [[ "$faces" -eq "$want_faces" ]] || fail "$2: $faces faces instead of $want_faces: $line"
  done <<<"$out"
  echo "$2: $want_faces faces in each of ${#photos[@]} pictures (${photos[*]##*.})"
}

check_tree() {  # ROOT PREFIX
  local root=$1 prefix=$2
  for f in bin/Tamblet bin/tamblet-cli share/applications/Tamblet.desktop \
           share/icons/hicolor/scalable/apps/tamblet.svg share/icons/hicolor/256x256/apps/tamblet.png \
           share/man/man1/tamblet-cli.1.gz lib/*/tamblet/libfacesdk_face_detection.so; do
    compgen -G "$root$prefix/$f" >/dev/null || fail "$root$prefix/$f missing"
  done
  [[ $(ls "$root$prefix"/lib/*/tamblet/models/*.bin | wc -l) -eq 6 ]] || fail "six model weight files expected (five face nets, the object detector)"
  for exe in Tamblet tamblet-cli; do
    readelf -d "$root$prefix/bin/$exe" | grep -q 'R.*PATH.*\[\$ORIGIN/../lib/[a-z0-9_-]*/tamblet\]' ||
      fail "$exe: run path is not \$ORIGIN/../lib/<triplet>/tamblet"
  done
  file -b --mime-type "$root$prefix/share/icons/hicolor/256x256/apps/tamblet.png" | grep -q image/png || fail "icon is no PNG"
  [[ $(file -b "$root$prefix/share/icons/hicolor/256x256/apps/tamblet.png") == *"256 x 256"* ]] || fail "icon is not 256 px"
  grep -q '^Exec=Tamblet %F$' "$root$prefix/share/applications/Tamblet.desktop" || fail "menu entry: Exec"
  for mime in image/jpeg image/bmp image/png image/webp image/heif image/tiff; do
    grep -q "^MimeType=.*$mime;" "$root$prefix/share/applications/Tamblet.desktop" || fail "menu entry: MimeType lacks $mime"
  done
  desktop-file-validate "$root$prefix/share/applications/Tamblet.desktop"
  appstreamcli validate --no-net "$root$prefix"/share/metainfo/*.metainfo.xml
}

echo "== make install into a temporary DESTDIR"
DESTDIR="$tmp/inst" cmake --install "$build" --prefix /opt/tamblet >/dev/null
check_tree "$tmp/inst" /opt/tamblet
check_analysis "$(run_without_build "$tmp/inst/opt/tamblet/bin/tamblet-cli")" "installed copy"

echo "== Debian package"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >/dev/null || fail "cpack failed"
deb="$tmp/out/tamblet_${version}_amd64.deb"
[[ -f "$deb" ]] || fail "no $deb: $(ls "$tmp/out")"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libopencv-core libdnnl libjpeg62-turbo libpng16-16 libwebp7 libwebpdemux2 \
           libheif1 libtiff6 libexif12 libc6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
dpkg-deb -x "$deb" "$tmp/root"
check_tree "$tmp/root" /usr
[[ -f "$tmp/root/usr/share/doc/tamblet/copyright" ]] || fail "no copyright file"
# No lintian errors (warnings are printed for the record).
lintian_out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian found errors: $lintian_out"
grep -v 'root privileges' <<<"$lintian_out" || true
# Stripped, nothing in the package names the build tree.
if grep -rlF "$build" "$tmp/root"; then fail "the files above refer to the build tree"; fi
check_analysis "$(run_without_build "$tmp/root/usr/bin/tamblet-cli")" "unpacked package"
echo "PASS"
