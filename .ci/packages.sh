# Sourced by the CI scripts: installs the Debian packages a fresh machine
# lacks, so that each script runs alone on a new Debian 12 as well as after
# the others.
#
#   install_missing PACKAGE...   installs those of the packages that are
#                                not installed yet (apt-get update first),
#                                without recommends, without a terminal

install_missing() {
    local package missing=()
    for package in "$@"; do
        dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=900 "${missing[@]}"
}
