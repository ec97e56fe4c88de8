# Sourced by the set-up scripts: which Debian packages are missing for the
# architecture they are needed for.
#
#   missing_packages ARCH PKG...   prints each PKG not installed for ARCH
#                                  (as PKG:ARCH), one a line
#
# A package counts as installed when dpkg has it for ARCH itself or as an
# "Architecture: all" package. A copy for another architecture does not
# count: the phone targets' -dev packages sit beside the host's, and either
# one alone must not satisfy the other.
missing_packages() {
  local arch=$1 p
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$p" 2>/dev/null |
      awk -v a="$arch" '($1 == a || $1 == "all") && $2 == "ii" { found = 1 } END { exit !found }' ||
      echo "$p:$arch"
  done
}
