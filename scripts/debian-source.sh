# Sourced by the scripts that build a Debian source package for Windows.
# debian_source WORK PACKAGE=VERSION: downloads that source package into WORK.
# The deb-src twin of the machine's own Debian sources goes to apt on its
# command line only; the machine's apt sources are never edited. apt checks
# the files against the signed index.
debian_source() {
  local work="$1" package="$2"
  mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/apt/sources.list.d/debian.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list.d/main.list"
  fi
  local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
                  -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package")
}
