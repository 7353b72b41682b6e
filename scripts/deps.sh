# Debian packages the build and the tests need; sourced by scripts/test and scripts/demo.
KX_DEBIAN_PACKAGES="cmake ninja-build g++ pkg-config libglib2.0-dev libssl-dev openssl
  libwxgtk3.2-dev libexpat1-dev libtinyxml2-dev libcjson-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  wamerican clang libclang-rt-14-dev
  python3-html5lib libxml2-utils
  libmagic-dev libarchive-dev libhyperscan-dev"

kx_install_missing_packages() {
  local missing=()
  local pkg
  for pkg in $KX_DEBIAN_PACKAGES; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "run as root, or install them with: apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"
}
