# Sourced by the scripts that build a Debian source package for Windows.
# The deb-src twin of the machine's own Debian sources goes to apt on its
# command line only; the machine's apt sources are never edited. apt checks
# the files against the signed index.

# debian_source_apt WORK: sets the array apt_opts to apt's options for that
# twin (its lists kept in WORK) and reads the lists.
debian_source_apt() {
  local work="$1"
  mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$work/apt/sources.list.d/debian.sources"
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list.d/main.list"
  fi
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
            -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
  apt-get "${apt_opts[@]}" update -qq
}

# debian_source WORK PACKAGE=VERSION: downloads that source package into WORK.
debian_source() {
  local work="$1" package="$2" apt_opts
  debian_source_apt "$work"
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package")
}

# debian_source_newest WORK PACKAGE: downloads into WORK the newest version of
# that source package the sources offer whose files can be fetched (a mirror
# may lack a security update's: then the version before it); prints it.
debian_source_newest() {
  local work="$1" package="$2" apt_opts v
  debian_source_apt "$work" >&2
  for v in $(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -r -V -u); do
    if (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package=$v" >/dev/null 2>&1); then
      echo "$v"
      return 0
    fi
  done
  echo "debian-source: no version of $package could be fetched" >&2
  return 1
}
