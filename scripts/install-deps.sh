#!/usr/bin/env bash
# Installs everything needed to build, test and run Paperloom on Debian 12.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # UI stack
  libgtk-4-dev libadwaita-1-dev libglib2.0-dev libglib2.0-dev-bin
  # images, settings, scanners
  libspng-dev nlohmann-json3-dev libsane1 libsane-dev
  # the batch kept on disk
  libzstd-dev
  # PDF export and text recognition (qpdf checks the files in tests); osd
  # finds sideways pages; the tesseract command is the tests' yardstick
  libjpeg62-turbo-dev zlib1g-dev libtesseract-dev tesseract-ocr-eng tesseract-ocr-osd qpdf
  tesseract-ocr
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev jq
  # GUI tests, screenshots and checks of outputs
  xvfb xauth xdotool imagemagick poppler-utils metacity
  desktop-file-utils appstream
  # the Debian package and its checks
  dpkg-dev lintian
  # the tests' private X screens: Xlib with the sync extension, a session bus
  libx11-dev libxext-dev dbus-daemon
  # the binarisation benchmark's yardstick
  libleptonica-dev
  # accessibility tree checks: the AT-SPI bus and its Python client
  at-spi2-core python3-pyatspi
  # runtime look: icons and a font with the em dash
  librsvg2-common adwaita-icon-theme hicolor-icon-theme fonts-dejavu-core
  # the clean-up benchmark measures Leptonica's skew finding beside ours
  libleptonica-dev
  # translations: msgfmt and xgettext; the German locale the translated tests run in
  gettext locales
  # the translated program is read through the accessibility tree
  python3 python3-pyatspi at-spi2-core
  # scripts/screenshots.sh waits for the window manager with xprop
  x11-utils
  # network scanners: the eSCL tests run the program through sane-airscan
  # (and libsane1's escl) against tests/escl/escl_server.py, which makes
  # JPEG pages with ImageMagick (above)
  sane-airscan
  # importing files (TIFF, PDF drawn by poppler, image sizes and direct page
  # images read by qpdf, EXIF orientation), multi-page TIFF, barcodes on
  # separator sheets, and the sRGB profile of PDF/A files
  libtiff-dev libpoppler-glib-dev libqpdf-dev libexif-dev libzxing-dev icc-profiles-free
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run the program in German: de_DE.UTF-8 must be generated.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
